#include "registration/second_name.h"

#include "platform/error.h"
#include "platform/file_faults.h"
#include "platform/numbers.h"
#include "registration/list_end.h"
#include "registration/list_scan.h"
#include "registration/list_steps.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace opcreg {
namespace {

namespace Steps = ListSteps;

// Second names tried, each "<list><mark><k>-<end>" (no k for the first).
constexpr int kSecondNamesAtMost = 9;

bool SameFile(const std::wstring& a, const std::wstring& b) {
    File first = File::OpenForReading(a);
    File second = File::OpenForReading(b);
    return first.Id() == second.Id();
}

}  // namespace

std::optional<SecondName> SecondName::Make(const std::wstring& listPath, std::uint64_t end) {
    for (int k = 1; k <= kSecondNamesAtMost; ++k) {
        const std::wstring name = listPath + kSecondNameMark + (k > 1 ? Decimal(k) : L"") + L"-" +
                                  Decimal(end);
        if (!CreateLink(name, listPath)) return SecondName(name, end);
    }
    return std::nullopt;
}

std::vector<SecondName> SecondName::Left(const std::wstring& listPath) {
    std::vector<SecondName> left;
    const std::wstring prefix = listPath + kSecondNameMark;
    for (const std::wstring& path : FilesMatching(prefix + L"*")) {
        // Only names as this program spells them: the system's match ignores case.
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
        std::wstring_view rest = std::wstring_view(path).substr(prefix.size());
        const std::size_t dash = rest.find(L'-');
        const auto digits = [](std::wstring_view s) {
            return !s.empty() && s.size() <= 19 && std::all_of(s.begin(), s.end(), [](wchar_t c) {
                return c >= L'0' && c <= L'9';
            });
        };
        if (dash == std::wstring_view::npos || (dash && !digits(rest.substr(0, dash))) ||
            !digits(rest.substr(dash + 1)))
            continue;
        std::uint64_t end = 0;
        for (wchar_t c : rest.substr(dash + 1)) end = end * 10 + static_cast<std::uint64_t>(c - L'0');
        left.push_back(SecondName(path, end));
    }
    return left;
}

Refusal SecondName::Drop() const { return WaitOut([&] { return TryDeleteFile(path_); }); }

void SecondName::Retire() const {
    if (!Drop()) return;
    try {
        Attempt<File> file = File::TryOpen(path_, File::Mode::OpenExisting);
        if (!file) return;
        file->SetSize(end_);
        file->Close();
    } catch (const IoError&) {
    }
}

std::optional<File> CarryOver(const std::wstring& listPath, const std::wstring& from, std::uint64_t end,
                              const std::function<std::size_t(ObjectEntry*, std::size_t)>& keep, bool skipListed) {
    std::vector<ObjectEntry> late;
    {
        File old = OpenWaiting(from, File::Mode::OpenExisting);
        std::vector<ObjectEntry> block(kEntriesPerBlock);
        Scan(old, end, block, [&](ObjectEntry* entry, std::size_t count, std::uint64_t) {
            late.insert(late.end(), entry, entry + keep(entry, count));
        });
        old.Close();
    }
    if (late.empty()) return std::nullopt;
    File list = OpenWaiting(listPath, File::Mode::OpenExisting);
    if (skipListed) {
        const auto same = [](const ObjectEntry& a, const ObjectEntry& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
        std::vector<ObjectEntry> block(kEntriesPerBlock);
        Scan(list, 0, block, [&](const ObjectEntry* entry, std::size_t count, std::uint64_t) {
            for (std::size_t i = 0; i < count; ++i)
                late.erase(std::remove_if(late.begin(), late.end(), [&](const ObjectEntry& e) { return same(e, entry[i]); }),
                           late.end());
        });
        if (late.empty()) return list;
    }
    RetrySchedule again;
    while (!WriteInPlace(list, EndForAppending(list), AsBytes(late)))
        if (!again.Pause()) throw WrittenOver(list);
    return list;
}

void CarryOverLeftovers(const std::wstring& listPath) {
    FileFaults::Point(Steps::kCarryOver);
    const std::vector<SecondName> left = SecondName::Left(listPath);
    // Without a list there is nowhere to put them yet.
    if (left.empty() || FilesMatching(listPath).empty()) return;
    for (const SecondName& name : left) {
        if (SameFile(name.Path(), listPath)) {
            name.Drop();  // a name on a held list does no harm until it goes
            continue;
        }
        std::optional<File> list =
            CarryOver(listPath, name.Path(), name.End(), [](ObjectEntry*, std::size_t count) { return count; }, true);
        name.Retire();
        if (list) list->Close();
    }
}

}  // namespace opcreg

#include "registration/second_name.h"

#include "platform/error.h"
#include "platform/file_faults.h"
#include "platform/file_place.h"
#include "platform/numbers.h"
#include "platform/win.h"
#include "registration/list_end.h"
#include "registration/list_scan.h"
#include "registration/list_steps.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace opcreg {
namespace {

namespace Steps = ListSteps;

// Second names tried, each "<list><mark><k>-<index>-<end>" (no k for the first).
constexpr int kSecondNamesAtMost = 9;
constexpr std::size_t kIndexDigits = 16;

struct Spelling {
    std::uint64_t behind = 0, end = 0;
};

// A number as this program writes it: digits of base, exactly `width` of
// them where width is given, else no zero in front and no more than fit.
std::optional<std::uint64_t> Number(std::wstring_view text, unsigned base, std::size_t width) {
    if (text.empty() || (width ? text.size() != width : text.size() > 19 || (text.size() > 1 && text[0] == L'0')))
        return std::nullopt;
    std::uint64_t n = 0;
    for (wchar_t c : text) {
        const unsigned digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : base;
        if (digit >= base) return std::nullopt;
        n = n * base + digit;
    }
    return n;
}

// What a name past the list's name and the mark carries, where it is spelled
// as this program spells its names; nothing for any other.
std::optional<Spelling> Parse(std::wstring_view rest) {
    if (!rest.empty() && rest[0] >= L'2' && rest[0] <= L'0' + kSecondNamesAtMost) rest.remove_prefix(1);
    if (rest.size() < kIndexDigits + 3 || rest[0] != L'-' || rest[kIndexDigits + 1] != L'-') return std::nullopt;
    const auto behind = Number(rest.substr(1, kIndexDigits), 16, kIndexDigits);
    const auto end = Number(rest.substr(kIndexDigits + 2), 10, 0);
    if (!behind || !end) return std::nullopt;
    return Spelling{*behind, *end};
}

// Deleted, or where that fails, emptied past end: false where neither could
// be done. A holder of the file is waited for only by the run that made the
// name.
bool DeleteOrCut(const std::wstring& path, std::uint64_t end, bool wait) {
    try {
        if (!(wait ? WaitOut([&] { return TryDeleteFile(path); }) : TryDeleteFile(path))) return true;
    } catch (const IoError&) {
    }
    try {
        Attempt<File> file = File::TryOpen(path, File::Mode::OpenExisting);
        if (!file) return false;
        file->SetSize(end);
        file->Close();
        return true;
    } catch (const IoError&) {
        return false;
    }
}

}  // namespace

std::wstring SecondName::Spelled(const std::wstring& listPath, int k, std::uint64_t behind, std::uint64_t end) {
    return listPath + kSecondNameMark + (k > 1 ? Decimal(static_cast<std::uint64_t>(k)) : L"") + L"-" +
           Hexadecimal(behind, kIndexDigits) + L"-" + Decimal(end);
}

std::optional<SecondName> SecondName::Make(const std::wstring& listPath, std::uint64_t behind, std::uint64_t end) {
    for (int k = 1; k <= kSecondNamesAtMost; ++k) {
        std::wstring name = Spelled(listPath, k, behind, end);
        if (!CreateLink(name, listPath)) return SecondName(std::move(name), end);
    }
    return std::nullopt;
}

Refusal SecondName::Drop() const { return WaitOut([&] { return TryDeleteFile(path_); }); }

bool SecondName::Retire() const { return DeleteOrCut(path_, end_, true); }

std::optional<File> CarryOver(const std::wstring& listPath, const std::wstring& from, std::uint64_t end,
                              const std::function<std::size_t(ObjectEntry*, std::size_t)>& keep, bool skipListed) {
    std::vector<ObjectEntry> late;
    {
        // Read only: a holder that lets others read does not hold it up.
        File old = WaitOut([&] { return File::TryOpenForReading(from); }).OrRaise(from);
        // Sized to what lies past the end, a few entries as a rule: a whole
        // block costs its first touch, about a millisecond, for nothing.
        const std::uint64_t size = old.Size();
        std::vector<ObjectEntry> block(std::clamp<std::uint64_t>((size > end ? size - end : 0) / kEntrySize + 1, 1,
                                                                 kEntriesPerBlock));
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

std::vector<LeftAlone> CarryOverLeftovers(const std::wstring& listPath) {
    FileFaults::Point(Steps::kCarryOver);
    std::vector<LeftAlone> leftAlone;
    const std::vector<std::wstring> names = FilesMatching(listPath + kSecondNameMark + L"*");
    // Without a list there is nowhere to put them yet, and nothing they
    // could have been made for.
    FileIdentity list;
    if (names.empty() || Identify(listPath, list)) return leftAlone;
    // The system's match ignores case, and may have met a short name.
    const std::wstring shape = listPath + kSecondNameMark;
    const int prefix = static_cast<int>(shape.size());
    for (const std::wstring& path : names) {
        if (path.size() < shape.size() ||
            ::CompareStringOrdinal(path.data(), prefix, shape.data(), prefix, TRUE) != CSTR_EQUAL)
            continue;
        const std::optional<Spelling> name = Parse(std::wstring_view(path).substr(shape.size()));
        FileIdentity file;
        if (!name || Identify(path, file)) {
            leftAlone.push_back({path, LeftAlone::Why::NotMadeForTheList});
        } else if (file == list) {
            // Given to the list by a removal that failed before its move:
            // only a name of the list goes, never cut, for that would cut
            // the list. A holder of the list may keep it; a removal then
            // deletes it before it replaces the list (DropNamesOnTheList).
            bool deleted = false;
            try {
                deleted = !TryDeleteFile(path);
            } catch (const IoError&) {
            }
            if (!deleted) leftAlone.push_back({path, LeftAlone::Why::OnTheList});
        } else if (file.volume != list.volume || name->behind != list.index || name->end % kEntrySize ||
                   name->end > FileSize(path)) {
            leftAlone.push_back({path, LeftAlone::Why::NotMadeForTheList});
        } else {
            std::optional<File> opened =
                CarryOver(listPath, path, name->end, [](ObjectEntry*, std::size_t count) { return count; }, true);
            if (!DeleteOrCut(path, name->end, false)) leftAlone.push_back({path, LeftAlone::Why::CannotGo});
            if (opened) opened->Close();
        }
    }
    return leftAlone;
}


Refusal DropNamesOnTheList(std::vector<LeftAlone>& leftAlone) {
    for (auto name = leftAlone.begin(); name != leftAlone.end();) {
        if (name->why != LeftAlone::Why::OnTheList) {
            ++name;
        } else if (const Refusal refused = TryDeleteFile(name->path)) {
            return refused;
        } else {
            name = leftAlone.erase(name);
        }
    }
    return 0;
}

}  // namespace opcreg

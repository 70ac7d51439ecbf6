#include "registration/list_end.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file_faults.h"
#include "registration/list_scan.h"
#include "registration/list_steps.h"

#include <algorithm>

namespace opcreg {
namespace {

namespace Steps = ListSteps;

// In milliseconds.
constexpr std::uint64_t kFragmentLookEvery = 5;
constexpr std::uint64_t kQuietFragmentIsDead = 100;
constexpr std::uint64_t kHeldFragmentIsDead = 2000;
// A writer of pieces without end holds no operation for longer.
constexpr std::uint64_t kFragmentWaitInAll = 4000;

// Whether another process holds the list. Only a list this process does not
// hold can tell, so list is closed for the look and opened again.
bool HeldByAnother(File& list) {
    const std::wstring path = list.Path();
    list.Close();
    const bool held = IsRefused(CheckReplaceable(path));
    list = OpenWaiting(path, File::Mode::OpenExisting);
    return held;
}

// Cuts off bytes of this process's that landed at `at`, unless another
// process wrote after them, and writes back the dead fragment they covered;
// best effort, after a failure that is the one to report.
void TakeBack(File& list, std::uint64_t at, std::size_t size, const std::string& fragment = {}) noexcept {
    try {
        if (!size || list.Size() != at + size) return;
        if (!fragment.empty()) list.WriteWholeAt(at, fragment.data(), fragment.size());
        list.SetSize(at + fragment.size());
    } catch (const IoError&) {
    }
}

// Writes entries after the list's last whole entry: appended at the end as
// it is at that moment where end was whole (in one step of the system's on
// Windows, so that nothing another process appends meanwhile is written
// over; not so under Wine), or over the dead fragment end found.
// Answers where they landed. A failed write sets the list back as it was.
std::uint64_t WriteAtEnd(File& list, const ListEnd& end, Bytes entries) {
    const std::uint64_t whole = WholeEnd(end.size);
    if (!end.fragment.empty()) {
        try {
            list.WriteWholeAt(whole, entries.data(), entries.size());
        } catch (const IoError&) {
            try {
                list.SetSize(end.size);
                list.WriteWholeAt(whole, end.fragment.data(), end.fragment.size());
            } catch (const IoError&) {
            }
            throw;
        }
        return whole;
    }
    // Closed at once: a handle of this process's on the list would answer
    // for another process when the next look asks whether one holds it.
    File appender = WaitOut([&] { return File::TryOpenForAppending(list.Path()); }).OrRaise(list.Path());
    const Appended landed = appender.Append(entries.data(), entries.size());
    if (landed.error) {
        TakeBack(list, landed.at, landed.size);
        throw IoError(landed.error).In(list.Path());
    }
    try {
        appender.Close();
    } catch (const IoError&) {
        TakeBack(list, landed.at, landed.size);
        throw;
    }
    return landed.at;
}

// Whether entries are in the list at `at`, whole.
bool InPlace(File& list, std::uint64_t at, Bytes entries) {
    if (at % kEntrySize) return false;
    std::string now(entries.size(), '\0');
    return list.ReadAt(at, now.data(), now.size()) == now.size() && now == entries;
}

// Entries that landed at `at`, inside an entry another process was writing
// in pieces: its first piece came between the last look and the append, so
// its rest follows them. Once the rest has come, the entry and then these are
// written again in order from the entry's start; a first piece that stays
// alone was dead, and these go over it. Answers where they are, or nothing
// where the bytes do not allow either.
std::optional<std::uint64_t> MendSplitEntry(File& list, std::uint64_t at, Bytes entries) {
    const std::uint64_t start = WholeEnd(at);
    const std::size_t piece = static_cast<std::size_t>(at - start);
    const std::uint64_t mended = start + kEntrySize + entries.size();
    FragmentWatch watch;
    std::uint64_t size = list.Size();
    while (size < mended && watch.StillComing(list, size)) {
        PauseFor(kFragmentLookEvery);
        size = list.Size();
    }
    std::string region(static_cast<std::size_t>(std::min(size, mended) - start), '\0');
    if (list.ReadAt(start, region.data(), region.size()) != region.size() ||
        Bytes(region).substr(piece, entries.size()) != entries)
        return std::nullopt;
    if (region.size() == kEntrySize + entries.size()) {
        std::string inOrder = region.substr(0, piece) + region.substr(piece + entries.size());
        inOrder += entries;
        list.WriteWholeAt(start, inOrder.data(), inOrder.size());
        return start + kEntrySize;
    }
    if (size != at + entries.size()) return std::nullopt;
    list.WriteWholeAt(start, entries.data(), entries.size());
    TakeBack(list, start + entries.size(), piece);
    return start;
}

}  // namespace

File OpenWaiting(const std::wstring& path, File::Mode mode) {
    return WaitOut([&] { return File::TryOpen(path, mode); }).OrRaise(path);
}

bool FragmentWatch::StillComing(File& list, std::uint64_t size) {
    const std::uint64_t now = MillisecondsNow();
    if (size != size_) {
        if (size_ == 0) started_ = now;
        size_ = size;
        grew_ = now;
        askedAt_.reset();
        return true;
    }
    const std::uint64_t quiet = now - grew_;
    if (now - started_ >= kFragmentWaitInAll || quiet >= kHeldFragmentIsDead) return false;
    if (quiet < kQuietFragmentIsDead) return true;
    if (!askedAt_ || now - *askedAt_ >= kQuietFragmentIsDead) {
        held_ = HeldByAnother(list);
        askedAt_ = now;
    }
    return held_;
}

ListEnd WaitForWholeEnd(File& list, std::uint64_t read, FragmentWatch& watch) {
    for (;;) {
        ListEnd end{list.Size(), {}};
        const std::uint64_t whole = WholeEnd(end.size);
        if (whole == end.size || whole != read) return end;
        if (!watch.StillComing(list, end.size)) {
            end.fragment.resize(static_cast<std::size_t>(end.size - whole));  // under one entry
            end.fragment.resize(list.ReadAt(whole, end.fragment.data(), end.fragment.size()));
            return end;
        }
        FileFaults::Point(Steps::kFragmentWait);
        PauseFor(kFragmentLookEvery);
    }
}

void WriteUntilInPlace(File& list, const std::vector<ObjectEntry>& toWrite, const ListEnd& firstEnd,
                       const std::function<std::optional<ListEnd>()>& look) {
    ListEnd end = firstEnd;
    RetrySchedule again;
    for (;;) {
        const Bytes entries = AsBytes(toWrite);  // look() may have changed them
        const std::uint64_t at = WriteAtEnd(list, end, entries);
        try {
            FileFaults::Point(Steps::kReadBack);
            if (InPlace(list, at, entries) || (at % kEntrySize && MendSplitEntry(list, at, entries))) return;
        } catch (const IoError&) {
            TakeBack(list, at, entries.size(), end.fragment);
            throw;
        }
        if (!again.Pause())
            throw IoError(IoError::kSharingViolation, L"Another process kept writing over the new entries").In(list.Path());
        const std::optional<ListEnd> next = look();
        if (!next) return;
        end = *next;
    }
}

ListEnd EndForAppending(File& list) {
    FragmentWatch watch;
    for (;;) {
        const std::uint64_t read = WholeEnd(list.Size());
        ListEnd end = WaitForWholeEnd(list, read, watch);
        if (WholeEnd(end.size) == read) return end;
    }
}

}  // namespace opcreg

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
// A mend looks more often: another writer's next piece may come any moment.
constexpr std::uint64_t kMendLookEvery = 1;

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

// Cuts off entries that landed off the grid at `at`, where they are still
// whole and last: another writer's rest over their start is its own.
void TakeBackWhole(File& list, std::uint64_t at, Bytes entries) noexcept {
    try {
        std::string now(entries.size(), '\0');
        if (list.ReadAt(at, now.data(), now.size()) == now.size() && now == entries) TakeBack(list, at, entries.size());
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

// Whether entries are in the list at `at`, whole; read back a scratch's
// size at a time, or at once into fresh memory where none is given.
bool InPlace(File& list, std::uint64_t at, Bytes entries, std::span<ObjectEntry> scratch) {
    if (at % kEntrySize) return false;
    std::string fresh;
    std::span<char> now(reinterpret_cast<char*>(scratch.data()), scratch.size_bytes());
    if (now.empty()) {
        fresh.resize(entries.size());
        now = fresh;
    }
    for (std::size_t done = 0; done < entries.size(); done += now.size()) {
        const std::size_t n = std::min(now.size(), entries.size() - done);
        if (list.ReadAt(at + done, now.data(), n) != n || Bytes(now.data(), n) != entries.substr(done, n))
            return false;
    }
    return true;
}

// Moves what follows bytes of this process's, len of them at gap, down over
// them and cuts the list by len, so that what another process wrote after
// them ends where it would have without them. What follows is moved as whole
// entries only: where it ends in a piece, its writer is between two calls
// and may write the rest at its own position, so the piece is waited for as
// a fragment is. Answers whether the gap is closed; a writer that never lets
// the end be caught up with leaves it open.
bool CloseGap(File& list, std::uint64_t gap, std::uint64_t len) {
    std::uint64_t from = gap + len;  // the first byte not yet moved down
    std::string moved;
    FragmentWatch watch;
    const std::uint64_t started = MillisecondsNow();
    while (MillisecondsNow() - started < kFragmentWaitInAll) {
        const std::uint64_t size = list.Size();
        if (size < from) return false;  // cut by another process: nothing tells what is whose
        if ((size - from) % kEntrySize && watch.StillComing(list, size)) {
            PauseFor(kMendLookEvery);
            continue;
        }
        if (size > from) {
            moved.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size - from, kEntriesPerBlock * kEntrySize)));
            moved.resize(list.ReadAt(from, moved.data(), moved.size()));
            list.WriteWholeAt(from - len, moved.data(), moved.size());
            from += moved.size();
            continue;
        }
        // Nothing came since the size was read: the end is caught up with.
        list.SetSize(from - len);
        return true;
    }
    return false;
}

// Entries that landed at `at`, off the grid: a first piece of another
// writer's entry was at the end (it came after the last look). The rest of
// that entry comes either at the end, after these, or at the writer's own
// position, over their start. The mend looks every millisecond until it can
// tell which, then leaves the writer's entry whole on the grid:
// - the rest came after these: the entry, then these, are written again in
//   order from the entry's start; answers where these are now;
// - the rest came over their start: what is left of these is taken out, and
//   any entries the writer appended after it are moved down over it; answers
//   nothing, and the list is as it would be without them;
// - nothing came and the piece is dead: these go over it; answers its start.
// Bytes that fit none of these leave these taken out where they are whole,
// else the add fails (I/O error 32).
std::optional<std::uint64_t> MendOffGrid(File& list, std::uint64_t at, Bytes entries) {
    const std::uint64_t start = WholeEnd(at);
    const std::size_t piece = static_cast<std::size_t>(at - start);
    const std::size_t rest = kEntrySize - piece;  // of the writer's entry, and of these its own-position write covers
    const std::size_t n = entries.size();
    const auto refuse = [&] {
        return IoError(IoError::kSharingViolation, L"Another process wrote into the new entries").In(list.Path());
    };
    FragmentWatch watch;
    std::string region;
    for (;;) {
        FileFaults::Point(Steps::kMend);
        const std::uint64_t size = list.Size();
        if (size < at + n) throw refuse();  // cut: nothing tells what is whose any more
        region.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, start + kEntrySize + n) - start));
        region.resize(list.ReadAt(start, region.data(), region.size()));
        const Bytes now(region);
        if (now.substr(piece, n) == entries) {
            if (now.size() == kEntrySize + n) {
                const std::string inOrder = region.substr(0, piece) + region.substr(piece + n) + std::string(entries);
                list.WriteWholeAt(start, inOrder.data(), inOrder.size());
                return start + kEntrySize;
            }
            if (watch.StillComing(list, size)) {
                PauseFor(kMendLookEvery);
                continue;
            }
            if (size == at + n) {
                list.WriteWholeAt(start, entries.data(), entries.size());
                TakeBack(list, start + n, piece);
                return start;
            }
            if (CloseGap(list, at, n)) return std::nullopt;
            throw refuse();
        }
        if (now.substr(kEntrySize, n - rest) == entries.substr(rest) && CloseGap(list, start + kEntrySize, n - rest))
            return std::nullopt;
        throw refuse();
    }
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

bool WriteInPlace(File& list, const ListEnd& end, Bytes entries, std::span<ObjectEntry> scratch) {
    const std::uint64_t at = WriteAtEnd(list, end, entries);
    try {
        // Off the grid, where they landed tells at once that another writer's
        // piece was at the end: mended before anything else.
        const std::optional<std::uint64_t> placed = at % kEntrySize ? MendOffGrid(list, at, entries) : at;
        FileFaults::Point(Steps::kReadBack);
        return placed && InPlace(list, *placed, entries, scratch);
    } catch (const IoError&) {
        if (at % kEntrySize == 0)
            TakeBack(list, at, entries.size(), end.fragment);
        else
            TakeBackWhole(list, at, entries);
        throw;
    }
}

IoError WrittenOver(const File& list) {
    return IoError(IoError::kSharingViolation, L"Another process kept writing over the new entries").In(list.Path());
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

#include "registration/list_end.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file_faults.h"
#include "registration/list_scan.h"
#include "registration/list_steps.h"

#include <algorithm>
#include <cstddef>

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
// A writer that found the end before an add's entries landed writes there a
// moment after them; while another process holds the list they are read
// again for so long.
constexpr std::uint64_t kSettle = 20;

// Where an entry's key starts: a first piece shorter than this leaves it.
constexpr std::size_t kKeyAt = offsetof(ObjectEntry, keyLength);

// bytes[pos, pos + len), as much of it as there is: a read may come back
// short of what a size read just before promised.
Bytes Part(Bytes bytes, std::size_t pos, std::size_t len = Bytes::npos) {
    return pos > bytes.size() ? Bytes() : bytes.substr(pos, len);
}

IoError WrittenInto(const File& list) {
    return IoError(IoError::kSharingViolation, L"Another process wrote into the new entries").In(list.Path());
}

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
        // A look at whether another process holds the list may have failed
        // with the list closed.
        if (!list.IsOpen()) {
            Attempt<File> again = File::TryOpen(list.Path(), File::Mode::OpenExisting);
            if (!again) return;
            list = std::move(*again);
        }
        if (!size || list.Size() != at + size) return;
        if (!fragment.empty()) list.WriteWholeAt(at, fragment.data(), fragment.size());
        list.SetSize(at + fragment.size());
    } catch (const IoError&) {
    }
}


// After a failure, cuts off what is left of entries that landed off the grid
// at `at`, where it is last: all of them where they are still whole, or
// what follows the other writer's entry where its rest came over their
// start (that rest is its own). Best effort.
void TakeBackOffGrid(File& list, std::uint64_t at, Bytes entries) noexcept {
    try {
        if (!list.IsOpen()) TakeBack(list, 0, 0);  // opens it again
        const std::size_t rest = kEntrySize - static_cast<std::size_t>(at % kEntrySize);
        std::string now(entries.size(), '\0');
        now.resize(list.ReadAt(at, now.data(), now.size()));
        if (now == entries)
            TakeBack(list, at, entries.size());
        else if (Part(now, rest) == entries.substr(rest))
            TakeBack(list, at + rest, entries.size() - rest);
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
    const Appended landed = list.Append(entries.data(), entries.size());
    if (landed.error) {
        TakeBack(list, landed.at, landed.size);
        throw IoError(landed.error).In(list.Path());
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
// them ends where it would have without them. While the list would then end
// in a piece, that piece's writer may be between two calls, with the rest to
// come at its own position: the piece is waited for as a fragment is (4 s in
// all), and moved only once whole or dead. Once begun, a move is carried to
// the end: a list left half moved would shift every entry after it. Answers
// false, moving nothing more, only where another process cut the list below
// what is still to move.
bool CloseGap(File& list, std::uint64_t gap, std::uint64_t len) {
    std::uint64_t from = gap + len;  // the first byte not yet moved down
    std::string moved;
    FragmentWatch watch;
    for (;;) {
        const std::uint64_t size = list.Size();
        if (size < from) return false;
        if ((size - len) % kEntrySize && watch.StillComing(list, size)) {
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
    FragmentWatch watch;
    std::string region;
    for (;;) {
        FileFaults::Point(Steps::kMend);
        const std::uint64_t size = list.Size();
        if (size < at + n) throw WrittenInto(list);  // cut: nothing tells what is whose any more
        region.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, start + kEntrySize + n) - start));
        region.resize(list.ReadAt(start, region.data(), region.size()));
        const Bytes now(region);
        if (Part(now, piece, n) == entries) {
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
            throw WrittenInto(list);
        }
        if (Part(now, kEntrySize, n - rest) == entries.substr(rest) && CloseGap(list, start + kEntrySize, n - rest))
            return std::nullopt;
        throw WrittenInto(list);
    }
}

// Entries on the grid at `at`, read back. A writer that found the end before
// they landed writes at that end a moment later, over their start: while
// another process holds the list they are read again for kSettle. Where a
// writer's piece came over their start, its rest decides, as in the
// off-grid mend: after them, what is left of them is taken out; over them,
// its entry is whole. Either way they are to be written again. A piece that
// stays alone over their start, their key still under it, is dead: they go
// over it again. Answers whether they are there, whole, once.
bool Settled(File& list, std::uint64_t at, Bytes entries, std::span<ObjectEntry> scratch) {
    const std::size_t n = entries.size();
    const std::uint64_t readBack = MillisecondsNow();
    FragmentWatch watch;
    bool wroteOver = false;  // once: a writer that keeps at it is left to the next attempt
    std::string now;         // read whole only once they are not in place
    for (;;) {
        FileFaults::Point(Steps::kReadAgain);
        std::uint64_t size = 0;
        bool whole = InPlace(list, at, entries, scratch);
        if (!whole) {
            size = list.Size();
            now.resize(n);
            now.resize(list.ReadAt(at, now.data(), n));
            whole = now == entries;  // whole again by the time it was read whole
        }
        if (whole) {
            if (MillisecondsNow() - readBack >= kSettle || !HeldByAnother(list)) return true;
            PauseFor(kMendLookEvery);
            continue;
        }
        if (const std::uint64_t rest = size > at + n ? (size - at - n) % kEntrySize : 0;
            rest && Part(now, kEntrySize - rest) == entries.substr(kEntrySize - rest)) {
            const std::uint64_t piece = kEntrySize - rest;
            if (!CloseGap(list, at + piece, n - piece)) throw WrittenInto(list);
            return false;
        }
        if (watch.StillComing(list, size)) {
            PauseFor(kMendLookEvery);
        } else if (!wroteOver && now.size() == n && Part(now, kKeyAt) == entries.substr(kKeyAt)) {
            list.WriteWholeAt(at, entries.data(), n);
            wroteOver = true;
        } else {
            return false;
        }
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
        return placed && Settled(list, *placed, entries, scratch);
    } catch (const IoError&) {
        if (at % kEntrySize == 0)
            TakeBack(list, at, entries.size(), end.fragment);
        else
            TakeBackOffGrid(list, at, entries);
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

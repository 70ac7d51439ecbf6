#include "registration/object_list.h"

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "registration/key_set.h"
#include "registration/list_steps.h"
#include "registration/object_entry.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace opcreg {
namespace {

using Clock = std::chrono::steady_clock;
using FileFaults::Point;
namespace Steps = ListSteps;

// A writer of an entry in pieces either writes the next piece soon or holds
// the list between them; a fragment that does neither is dead.
constexpr auto kFragmentLookEvery = std::chrono::milliseconds(5);
constexpr auto kQuietFragmentIsDead = std::chrono::milliseconds(100);
constexpr auto kHeldFragmentIsDead = std::chrono::seconds(2);
// A writer of pieces without end holds no operation for longer.
constexpr auto kFragmentWaitInAll = std::chrono::seconds(4);

// A removal whose copy the server keeps moving gives up after so many
// copies, with a sharing violation: the list is in use.
constexpr int kCopiesAtMost = 5;
constexpr unsigned long kListInUse = 32;

// Second names tried, each "<list><mark><k>-<end>" (no k for the first).
constexpr int kSecondNamesAtMost = 9;

std::uint64_t WholeEnd(std::uint64_t size) { return size - size % kEntrySize; }

File OpenWaiting(const std::wstring& path, File::Mode mode) {
    Attempt<File> file = WaitOut([&] { return File::TryOpen(path, mode); });
    if (!file) throw IoError(file.Refused()).In(path);
    return std::move(*file);
}

// Reads the whole entries of file from offset `from` to its end as it is
// while they are read, handing them to visit a block at a time with the
// offset of the first: entries that another process appends meanwhile are
// read too, and a file cut short ends the scan at its new end. Returns the
// end of the last whole entry read; fragment, when given, hears how many
// bytes followed it.
template <class Visit>
std::uint64_t Scan(File& file, std::uint64_t from, std::vector<ObjectEntry>& block, Visit visit,
                   const FaultPoint* afterFirstBlock = nullptr, std::size_t* fragment = nullptr) {
    auto* bytes = reinterpret_cast<char*>(block.data());
    const std::size_t capacity = block.size() * kEntrySize;
    std::size_t held = 0;  // bytes at the block's start that are not yet a whole entry
    // Plain reads from one position cost the least per call.
    file.Seek(from);
    for (int reads = 0;; ++reads) {
        if (reads == 1 && afterFirstBlock) Point(*afterFirstBlock);
        const std::size_t got = file.Read(bytes + held, capacity - held);
        if (got == 0) {
            if (fragment) *fragment = held;
            return from;
        }
        held += got;
        const std::size_t whole = held / kEntrySize;
        if (whole) visit(block.data(), whole, from);
        held -= whole * kEntrySize;
        std::memmove(bytes, bytes + whole * kEntrySize, held);
        from += whole * kEntrySize;
    }
}

// Reads what another process appended to the list after `read`, or the
// whole list again where it was cut below `read`; answers how far it read.
template <class Visit>
std::uint64_t CatchUp(File& list, std::uint64_t read, std::vector<ObjectEntry>& block, Visit visit) {
    const std::uint64_t whole = WholeEnd(list.Size());
    if (whole == read) return read;
    return Scan(list, whole > read ? read : 0, block, visit);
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

// A trailing fragment across looks at it, and whether it is still coming.
class FragmentWatch {
public:
    bool StillComing(File& list, std::uint64_t size) {
        const Clock::time_point now = Clock::now();
        if (size != size_) {
            if (size_ == 0) started_ = now;
            size_ = size;
            grew_ = now;
            askedAt_.reset();
            return true;
        }
        const auto quiet = now - grew_;
        if (now - started_ >= kFragmentWaitInAll || quiet >= kHeldFragmentIsDead) return false;
        if (quiet < kQuietFragmentIsDead) return true;
        if (!askedAt_ || now - *askedAt_ >= kQuietFragmentIsDead) {
            held_ = HeldByAnother(list);
            askedAt_ = now;
        }
        return held_;
    }

private:
    std::uint64_t size_ = 0;  // the list's when last seen; 0: no fragment yet
    Clock::time_point started_, grew_;
    std::optional<Clock::time_point> askedAt_;
    bool held_ = false;
};

// The list's end as an append finds it: its size, and the bytes of a dead
// fragment there, kept to be written back should a write over them fail.
struct ListEnd {
    std::uint64_t size = 0;
    std::string fragment;
};

// Waits while a fragment at the list's end may still become an entry.
// Answers as soon as the end is whole, its fragment is dead, or whole entries
// came past `read` (which the caller reads first).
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
        Point(Steps::kFragmentWait.point);
        std::this_thread::sleep_for(kFragmentLookEvery);
    }
}

// Entries bytes that an operation writes.
using Bytes = std::string_view;

Bytes AsBytes(const std::vector<ObjectEntry>& entries) {
    return {reinterpret_cast<const char*>(entries.data()), entries.size() * kEntrySize};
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
// it is at that moment where end was whole, so that nothing another process
// appends meanwhile is written over, or over the dead fragment end found.
// Answers where they landed. A failed write sets the list back as it was.
std::uint64_t WriteAtEnd(File& list, std::optional<File>& appender, const ListEnd& end, Bytes entries) {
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
    if (!appender) {
        Attempt<File> opened = WaitOut([&] { return File::TryOpenForAppending(list.Path()); });
        if (!opened) throw IoError(opened.Refused()).In(list.Path());
        appender = std::move(*opened);
    }
    const Appended landed = appender->Append(entries.data(), entries.size());
    if (landed.error) {
        TakeBack(list, landed.at, landed.size);
        throw IoError(landed.error).In(list.Path());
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
        std::this_thread::sleep_for(kFragmentLookEvery);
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

// Writes entries after the list's last whole entry and reads them back; where
// another process wrote over them, look() finds the end anew (nothing more
// to write: empty) and they go again, for about 2 s. A failure after they
// landed takes them back where it can.
template <class Look>
void WriteUntilInPlace(File& list, Bytes entries, const ListEnd& firstEnd, Look look) {
    std::optional<File> appender;
    ListEnd end = firstEnd;
    RetrySchedule again;
    for (;;) {
        const std::uint64_t at = WriteAtEnd(list, appender, end, entries);
        try {
            Point(Steps::kReadBack.point);
            if (InPlace(list, at, entries) || (at % kEntrySize && MendSplitEntry(list, at, entries))) {
                if (appender) appender->Close();
                return;
            }
        } catch (const IoError&) {
            TakeBack(list, at, entries.size(), end.fragment);
            throw;
        }
        if (!again.Pause())
            throw IoError(kListInUse, L"Another process kept writing over the new entries (I/O error 32)").In(list.Path());
        const std::optional<ListEnd> next = look();
        if (!next) break;
        end = *next;
    }
    if (appender) appender->Close();
}

// The end of a list that only gets entries appended, once nothing more is
// coming there for now.
ListEnd EndForAppending(File& list) {
    FragmentWatch watch;
    for (;;) {
        const std::uint64_t read = WholeEnd(list.Size());
        ListEnd end = WaitForWholeEnd(list, read, watch);
        if (WholeEnd(end.size) == read) return end;
    }
}

// Appends the whole entries of the file at `from` past `end` that keep
// leaves in place (it answers how many) to the list, as an add appends them.
// They are few (what a server writes in a moment) and go in one write.
// Answers the list, still open, once they are in it: what closing it meets
// comes after they went back. With skipListed, entries the list holds
// already are not appended again: an earlier run put them back and failed
// before it could say so.
template <class Keep>
std::optional<File> CarryOver(const std::wstring& listPath, const std::wstring& from, std::uint64_t end, Keep keep,
                              bool skipListed = false) {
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
    WriteUntilInPlace(list, AsBytes(late), EndForAppending(list), [&] { return std::optional(EndForAppending(list)); });
    return list;
}

// A second name of the list, of the program's own, made just before the list
// is replaced: afterwards it reaches the old list, and what the server wrote
// there after the copy's end, which the name carries, so that a run killed
// before it put those entries back leaves the next one all it needs.
class SecondName {
public:
    // The first of the program's names for the list that can be made; none
    // where none can (a file system with one name per file).
    static std::optional<SecondName> Make(const std::wstring& listPath, std::uint64_t end) {
        for (int k = 1; k <= kSecondNamesAtMost; ++k) {
            const std::wstring name = listPath + kSecondNameMark + (k > 1 ? std::to_wstring(k) : L"") + L"-" +
                                      std::to_wstring(end);
            if (!CreateLink(name, listPath)) return SecondName(name, end);
        }
        return std::nullopt;
    }

    // The second names of the list that runs before left.
    static std::vector<SecondName> Left(const std::wstring& listPath) {
        std::vector<SecondName> left;
        const std::wstring prefix = listPath + kSecondNameMark;
        for (const std::wstring& path : FilesMatching(prefix + L"*")) {
            if (path.size() <= prefix.size()) continue;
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
            left.push_back(SecondName(path, std::stoull(std::wstring(rest.substr(dash + 1)))));
        }
        return left;
    }

    const std::wstring& Path() const { return path_; }
    std::uint64_t End() const { return end_; }

    // Deletes the name, waiting for a holder of the file to let go: 0, or
    // the refusal that lasted.
    Refusal Drop() const { return WaitOut([&] { return TryDeleteFile(path_); }); }

    // After its entries went back: deleted, or where that is refused,
    // emptied past its end, so that nothing goes back twice.
    void Retire() const {
        if (!Drop()) return;
        try {
            Attempt<File> file = File::TryOpen(path_, File::Mode::OpenExisting);
            if (!file) return;
            file->SetSize(end_);
            file->Close();
        } catch (const IoError&) {
        }
    }

private:
    SecondName(std::wstring path, std::uint64_t end) : path_(std::move(path)), end_(end) {}
    std::wstring path_;
    std::uint64_t end_;
};

bool SameFile(const std::wstring& a, const std::wstring& b) {
    File first = File::OpenForReading(a);
    File second = File::OpenForReading(b);
    return first.Id() == second.Id();
}

// Entries that a removal killed after its move left under a second name, or
// that one could not put back: they go back first. A name left on the list
// itself (a removal that failed before its move) only goes. No other file is
// touched.
void CarryOverLeftovers(const std::wstring& listPath) {
    Point(Steps::kCarryOver.point);
    const std::vector<SecondName> left = SecondName::Left(listPath);
    // Without a list there is nowhere to put them yet.
    if (left.empty() || FilesMatching(listPath).empty()) return;
    for (const SecondName& name : left) {
        if (SameFile(name.Path(), listPath)) {
            name.Drop();  // a name on a held list does no harm until it goes
            continue;
        }
        std::optional<File> list =
            CarryOver(listPath, name.Path(), name.End(), [](const ObjectEntry*, std::size_t count) { return count; }, true);
        name.Retire();
        if (list) list->Close();
    }
}

// The kept entries of a list, copied to a temporary file, and what it takes
// to tell later whether they are still what the list holds: how far the list
// was copied, and the last entry of each read with its place. A server that
// deletes an entry in place shifts every later one, so a shift under entries
// already copied changes a sampled one.
class KeptCopy {
public:
    explicit KeptCopy(const KeySet& keys) : keys_(keys), block_(kEntriesPerBlock), dropped_(keys.Size()) {}

    std::uint64_t Copied() const { return copied_; }
    // How many entries with each key were left out of the copy.
    const std::vector<std::size_t>& Dropped() const { return dropped_; }

    // Copies up to the list's end as it is, flushes the copy, then looks
    // again: what came meanwhile is copied too, a few times at most (a list
    // replaced with a second name keeps what comes after), and a list cut
    // below what was copied, or whose copied entries moved, is copied again
    // from its start. A fragment at the end is waited for as an add waits
    // for one: an entry the server is writing in pieces must not be split
    // between the old list and the new one.
    void BringUpToDate(File& list, File& copy) {
        constexpr int kPassesForGrowth = 3;
        for (int pass = 0;; ++pass) {
            CopyOn(list, copy);
            copy.Flush();
            Point(Steps::kRemovalChecksTheCopy.point);
            FragmentWatch watch;
            const std::uint64_t end = WholeEnd(WaitForWholeEnd(list, copied_, watch).size);
            if (end < copied_ || !StillInPlace(list)) {
                if (copies_ == kCopiesAtMost) throw IoError(kListInUse).In(list.Path());
                ++copies_;
                copy.SetSize(0);
                written_ = copied_ = 0;
                samples_.clear();
                std::fill(dropped_.begin(), dropped_.end(), 0);
            } else if (end == copied_ || pass >= kPassesForGrowth) {
                return;
            }
        }
    }

    // Leaves the entries without the keys at entry's start; answers how many.
    std::size_t Keep(ObjectEntry* entry, std::size_t count) {
        return static_cast<std::size_t>(std::remove_if(entry, entry + count, [&](const ObjectEntry& e) {
                                            const std::size_t key = keys_.Find(e);
                                            if (key == KeySet::kNone) return false;
                                            ++dropped_[key];
                                            return true;
                                        }) -
                                        entry);
    }

private:
    struct Sample {
        std::uint64_t at;
        ObjectEntry entry;
    };

    void CopyOn(File& list, File& copy) {
        const auto append = [&](ObjectEntry* entry, std::size_t count, std::uint64_t at) {
            samples_.push_back({at + (count - 1) * kEntrySize, entry[count - 1]});
            const std::size_t bytes = Keep(entry, count) * kEntrySize;
            if (bytes) copy.WriteWholeAt(written_, entry, bytes);
            written_ += bytes;
        };
        copied_ = Scan(list, copied_, block_, append, copied_ ? nullptr : &Steps::kRemovalCopies.point);
    }

    bool StillInPlace(File& list) {
        ObjectEntry now;
        return std::all_of(samples_.begin(), samples_.end(), [&](const Sample& s) {
            return list.ReadAt(s.at, &now, sizeof now) == sizeof now && std::memcmp(&now, &s.entry, sizeof now) == 0;
        });
    }

    const KeySet& keys_;
    std::vector<ObjectEntry> block_;
    std::vector<Sample> samples_;
    std::uint64_t copied_ = 0;   // the list's bytes read so far
    std::uint64_t written_ = 0;  // the copy's
    int copies_ = 1;
    std::vector<std::size_t> dropped_;
};

// The removal's first phase: the list's kept entries copied to temp.tmp, up
// to its end as it is, and checked against it; the copy comes back closed.
TemporaryFile CopyKeptEntries(const ListFiles& files, KeptCopy& copy) {
    Point(Steps::kRemovalOpens.point);
    File list = OpenWaiting(files.list, File::Mode::OpenExisting);
    Point(Steps::kRemovalMakesTheCopy.point);
    Attempt<TemporaryFile> temp = WaitOut([&] { return TemporaryFile::TryCreate(files.temp); });
    if (!temp) throw IoError(temp.Refused()).In(files.temp);
    copy.BringUpToDate(list, temp->Handle());
    list.Close();
    temp->Close();
    return std::move(*temp);
}

// What came to the list since the copy was made, copied too: one attempt.
Refusal CatchUpCopy(const std::wstring& listPath, TemporaryFile& temp, KeptCopy& copy) {
    Attempt<File> list = File::TryOpen(listPath, File::Mode::OpenExisting);
    if (!list) return list.Refused();
    if (const Refusal refused = temp.TryReopen()) return refused;
    copy.BringUpToDate(*list, temp.Handle());
    temp.Close();
    list->Close();
    return 0;
}

// The second phase: the copy moved over the list in one step, retried while
// another process holds the list; before each new attempt the copy catches
// up with the list. Just before the move the list gets a second name, where
// it can have one and nothing holds it (a name on a held file could not go
// again); after a refused move the name goes before anything else, so that no
// name outlives the copy's end it carries.
std::optional<SecondName> ReplaceListWithCopy(const ListFiles& files, TemporaryFile& temp, KeptCopy& copy) {
    std::optional<SecondName> second;
    bool first = true;
    const Refusal refused = WaitOut([&]() -> Refusal {
        if (!std::exchange(first, false))
            if (const Refusal caughtUp = CatchUpCopy(files.list, temp, copy)) return caughtUp;
        Point(Steps::kSecondName.point);
        if (const Refusal held = CheckReplaceable(files.list)) return held;
        second = SecondName::Make(files.list, copy.Copied());
        Refusal moved = 0;
        try {
            Point(Steps::kMove.point);
            moved = temp.TryCommitOver(files.list);
        } catch (const IoError&) {
            if (second) second->Drop();
            throw;
        }
        if (moved && second) {
            if (second->Drop()) throw IoError(moved).In(files.list);
            second.reset();
        }
        return moved;
    });
    if (refused) throw IoError(refused).In(files.list);
    return second;
}

// The third phase: what the old list received after the copy's end, read
// through its second name, appended to the new list without the removed
// keys; then the name goes. Where that fails the name stays, and the next
// operation on the list puts those entries back.
void PutBackLateEntries(const std::wstring& listPath, const SecondName& second, KeptCopy& copy) {
    Point(Steps::kPutBack.point);
    std::optional<File> list;
    try {
        list = CarryOver(listPath, second.Path(), second.End(),
                         [&](ObjectEntry* entry, std::size_t count) { return copy.Keep(entry, count); });
    } catch (const IoError& e) {
        throw IoError(e.Code(), L"The key was removed, but entries the server wrote meanwhile could not be put back "
                                L"into the list: the list's next change puts them back from " +
                                    second.Path() + L" (I/O error " + std::to_wstring(e.Code()) + L")")
            .In(e.FilePath());
    }
    Point(Steps::kDropSecondName.point);
    second.Retire();
    if (list) list->Close();
}

}  // namespace

ListLock::ListLock(const std::wstring& listPath, unsigned long waitMs)
    : PathLock(NameFor(listPath), L"The list is in use by another instance of this program (I/O error 258)", waitMs) {}

std::wstring ListLock::NameFor(const std::wstring& listPath) { return PathLock::NameFor(L"opcreg-list-", listPath); }

std::size_t ReadEntries(const std::wstring& listPath,
                        const std::function<void(const ObjectEntry*, std::size_t)>& visit) {
    File list = File::OpenForReading(listPath);
    std::vector<ObjectEntry> block(kEntriesPerBlock);
    std::size_t fragment = 0;
    Scan(list, 0, block, [&](const ObjectEntry* entry, std::size_t count, std::uint64_t) { visit(entry, count); },
         nullptr, &fragment);
    list.Close();
    return fragment;
}

ListFiles ListFiles::InFolder(const std::wstring& serverFolder) {
    return {serverFolder + kListFileName, serverFolder + kTempFileName};
}

ListFiles ListFiles::Beside(const std::wstring& listPath) {
    const std::size_t name = listPath.find_last_of(L"\\/:");
    const std::wstring folder = name == std::wstring::npos ? L"" : listPath.substr(0, name + 1);
    return {listPath, folder + kTempFileName};
}

void AddEntry(const std::wstring& serverFolder, const std::wstring& title, const std::wstring& key,
              const std::function<void(AddOutcome)>& report) {
    AddEntries(ListFiles::InFolder(serverFolder), {{title, key}},
               [&](std::size_t, AddOutcome outcome) { report(outcome); });
}

void AddEntries(const ListFiles& files, const std::vector<NewObject>& objects,
                const std::function<void(std::size_t, AddOutcome)>& report) {
    std::vector<std::wstring> keys;
    for (const NewObject& object : objects) keys.push_back(object.key);
    const KeySet wanted = KeySet::Stored(keys);
    // Each key's entry comes from its first object, encoded before the lock
    // is taken: nothing slow while others wait.
    constexpr std::size_t kNoObject = static_cast<std::size_t>(-1);
    std::vector<std::size_t> firstObject(wanted.Size(), kNoObject);
    std::vector<ObjectEntry> entryOf(wanted.Size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const std::size_t key = wanted.Index(i);
        if (firstObject[key] != kNoObject) continue;
        firstObject[key] = i;
        entryOf[key] = ObjectEntry::Make(EncodeAnsi(objects[i].title, ObjectEntry::kTitleCapacity), wanted[key]);
    }

    ListLock lock(files.list);
    CarryOverLeftovers(files.list);
    Point(Steps::kAddOpens.point);
    File list = OpenWaiting(files.list, File::Mode::OpenAlways);
    const bool created = list.Created();
    std::vector<bool> listed(wanted.Size());
    // An object adds its entry when it is its key's first and the key is
    // still unlisted; the entries go in the objects' order.
    const auto adds = [&](std::size_t i) {
        const std::size_t key = wanted.Index(i);
        return firstObject[key] == i && !listed[key];
    };
    try {
        std::vector<ObjectEntry> block(kEntriesPerBlock);
        std::size_t unlisted = wanted.Size();
        auto match = [&](const ObjectEntry* entry, std::size_t count, std::uint64_t) {
            for (std::size_t i = 0; i < count && unlisted; ++i) {
                const std::size_t key = wanted.Find(entry[i]);
                if (key != KeySet::kNone && !listed[key]) {
                    listed[key] = true;
                    --unlisted;
                }
            }
        };
        std::uint64_t read = Scan(list, 0, block, match, &Steps::kAddReads.point);
        // The end to write at, once every entry there is was read; nothing
        // when every key turned out to be listed.
        const auto lastLook = [&]() -> std::optional<ListEnd> {
            Point(Steps::kAddLooks.point);
            FragmentWatch watch;
            for (;;) {
                read = CatchUp(list, read, block, match);
                if (!unlisted) return std::nullopt;
                const ListEnd end = WaitForWholeEnd(list, read, watch);
                if (WholeEnd(end.size) == read) return end;
            }
        };
        const auto unlistedEntries = [&] {
            std::vector<ObjectEntry> added;
            for (std::size_t i = 0; i < objects.size(); ++i)
                if (adds(i)) added.push_back(entryOf[wanted.Index(i)]);
            return added;
        };
        if (const std::optional<ListEnd> end = lastLook()) {
            std::vector<ObjectEntry> added = unlistedEntries();
            Point(Steps::kAddWrites.point);
            // Entries written over by another process are looked for again:
            // one that came meanwhile is listed after all.
            WriteUntilInPlace(list, AsBytes(added), *end, [&]() -> std::optional<ListEnd> {
                std::optional<ListEnd> next = lastLook();
                if (next && unlistedEntries().size() != added.size()) {
                    added = unlistedEntries();
                    if (added.empty()) return std::nullopt;
                }
                return next;
            });
        }
        for (std::size_t i = 0; i < objects.size(); ++i) report(i, adds(i) ? AddOutcome::Added : AddOutcome::AlreadyPresent);
    } catch (const IoError&) {
        if (created) {
            list.CloseQuietly();
            DeleteFileIfEmpty(files.list);
        }
        throw;
    }
    Point(Steps::kAddCloses.point);
    list.Close();
}

void RemoveEntries(const std::wstring& serverFolder, const std::wstring& key) {
    RemoveEntries(ListFiles::InFolder(serverFolder), {key});
}

RemovalOutcome RemoveEntries(const ListFiles& files, const std::vector<std::wstring>& keys) {
    const KeySet removed = KeySet::Stored(keys);
    ListLock lock(files.list);
    CarryOverLeftovers(files.list);

    KeptCopy copy(removed);
    TemporaryFile temp = CopyKeptEntries(files, copy);
    const std::optional<SecondName> second = ReplaceListWithCopy(files, temp, copy);
    if (second) PutBackLateEntries(files.list, *second, copy);

    RemovalOutcome outcome;
    for (std::size_t i = 0; i < keys.size(); ++i) outcome.dropped.push_back(copy.Dropped()[removed.Index(i)]);
    outcome.secondName = second.has_value();
    return outcome;
}

}  // namespace opcreg

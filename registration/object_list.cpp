#include "registration/object_list.h"

#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/numbers.h"
#include "platform/win.h"
#include "registration/claims.h"
#include "registration/key_set.h"
#include "registration/list_end.h"
#include "registration/list_scan.h"
#include "registration/list_steps.h"
#include "registration/object_entry.h"
#include "registration/second_name.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace opcreg {
namespace {

using FileFaults::Point;
namespace Steps = ListSteps;

// A removal whose copy the server keeps moving gives up after so many
// copies, with a sharing violation: the list is in use.
constexpr int kCopiesAtMost = 5;

// How often a removal tries again to replace a held list, and looks whether
// the reader that refused its move let go: a reader may let go for only
// 10 ms at a time, and the attempt must end within that gap.
constexpr std::uint64_t kAttemptEveryMs = 1;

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
            if (unflushed_) {
                copy.Flush();
                unflushed_ = false;
            }
            Point(Steps::kRemovalChecksTheCopy);
            FragmentWatch watch;
            const std::uint64_t end = WholeEnd(WaitForWholeEnd(list, copied_, watch).size);
            if (end < copied_ || !StillInPlace(list)) {
                if (copies_ == kCopiesAtMost) throw IoError(IoError::kSharingViolation).In(list.Path());
                ++copies_;
                copy.SetSize(0);
                unflushed_ = true;
                written_ = copied_ = 0;
                samples_.clear();
                std::fill(dropped_.begin(), dropped_.end(), 0);
            } else if (end == copied_ || pass >= kPassesForGrowth) {
                return;
            }
        }
    }

    // Whether the list is still what was copied: nothing past the copy's end,
    // and the copied entries in place.
    bool Current(File& list) { return list.Size() == copied_ && StillInPlace(list); }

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
            if (bytes) {
                copy.WriteWholeAt(written_, entry, bytes);
                unflushed_ = true;
            }
            written_ += bytes;
        };
        copied_ = Scan(list, copied_, block_, append, copied_ ? nullptr : &Steps::kRemovalCopies);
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
    // Under load a flush may take longer than a reader's gap: a copy that
    // received nothing since its last one is not flushed again.
    bool unflushed_ = true;
    std::vector<std::size_t> dropped_;
};

// The removal's first phase: the list's kept entries copied to temp.tmp, up
// to its end as it is, and checked against it; the copy stays open, its
// own alone.
TemporaryFile CopyKeptEntries(const ListFiles& files, KeptCopy& copy) {
    Point(Steps::kRemovalOpens);
    File list = OpenWaiting(files.list, File::Mode::OpenExisting);
    Point(Steps::kRemovalMakesTheCopy);
    TemporaryFile temp = WaitOut([&] { return TemporaryFile::TryCreate(files.temp); }).OrRaise(files.temp);
    copy.BringUpToDate(list, temp.Handle());
    list.Close();
    return temp;
}

// What came to the list since the copy was made, copied too: one attempt.
// The copy is written only where something came or moved: the attempt that
// meets a reader's short gap must end in it, and each call counts.
Refusal CatchUpCopy(const std::wstring& listPath, TemporaryFile& temp, KeptCopy& copy) {
    Attempt<File> list = File::TryOpen(listPath, File::Mode::OpenExisting);
    if (!list) return list.Refused();
    if (!copy.Current(*list)) copy.BringUpToDate(*list, temp.Handle());
    list->Close();
    return 0;
}

// One attempt at moving the copy over the list: 0, or the refusal met. A
// second name made for it goes again where the move fails: at once, or the
// moment the reader that refused the move lets go, for it holds the name too.
Refusal MoveCopyOver(const std::wstring& listPath, TemporaryFile& temp, const std::optional<SecondName>& second,
                     const RetrySchedule& again) {
    Refusal moved = 0;
    try {
        Point(Steps::kMove);
        moved = temp.TryCommitOver(listPath);
        // Its letting go begins the gap the next attempt needs.
        if (moved && second)
            while (IsRefused(CheckReplaceable(listPath)) && again.TimeLeft()) PauseFor(kAttemptEveryMs);
    } catch (const IoError&) {
        if (second) second->Drop();
        throw;
    }
    if (moved && second && second->Drop()) throw IoError(moved).In(listPath);
    return moved;
}

// The second phase: the copy moved over the list in one step, retried every
// millisecond while another process holds the list, for the refusal wait in
// all; before each new attempt the copy catches up with the list. Where
// nothing came, an attempt is a few calls, so that one falls early in a
// reader's short gap and what follows the check fits in the rest of it,
// also when every call is slowed by a busy machine. Just before the move the
// list gets a second name, where it can have one and nothing holds it (a
// name on a held file could not go again), and names an earlier removal
// left on it go; after a refused move the name goes before anything else, so
// that no name outlives the copy's end it carries.
std::optional<SecondName> ReplaceListWithCopy(const ListFiles& files, TemporaryFile& temp, KeptCopy& copy,
                                              std::vector<LeftAlone>& leftAlone) {
    // The name tells what it stands behind: the copy, which keeps its file
    // index as it becomes the list.
    const std::uint64_t behind = temp.Handle().Id().second;
    RetrySchedule again;
    for (bool first = true;; first = false) {
        Refusal refused = first ? 0 : CatchUpCopy(files.list, temp, copy);
        if (!refused) {
            Point(Steps::kSecondName);
            refused = CheckReplaceable(files.list);
            if (!refused) refused = DropNamesOnTheList(leftAlone);
        }
        if (!refused) {
            std::optional<SecondName> second = SecondName::Make(files.list, behind, copy.Copied());
            refused = MoveCopyOver(files.list, temp, second, again);
            if (!refused) return second;
            // The name went once the reader let go of the list: the list is
            // free now, for a moment that a pause would spend.
            if (second && again.TimeLeft()) continue;
        }
        if (!again.TimeLeft()) throw IoError(refused).In(files.list);
        PauseFor(kAttemptEveryMs);
    }
}

// The third phase: what the old list received after the copy's end, read
// through its second name, appended to the new list without the removed
// keys; then the name goes. Where that fails the name stays, and the next
// operation on the list puts those entries back.
void PutBackLateEntries(const std::wstring& listPath, const SecondName& second, KeptCopy& copy,
                        std::vector<LeftAlone>& leftAlone) {
    Point(Steps::kPutBack);
    std::optional<File> list;
    try {
        list = CarryOver(listPath, second.Path(), second.End(),
                         [&](ObjectEntry* entry, std::size_t count) { return copy.Keep(entry, count); });
    } catch (const IoError& e) {
        throw IoError(e.Code(), L"The key was removed, but entries the server wrote meanwhile could not be put back "
                                L"into the list: the list's next change puts them back from " +
                                    second.Path() + L" (I/O error " + Decimal(e.Code()) + L")")
            .In(e.FilePath());
    }
    Point(Steps::kDropSecondName);
    if (!second.Retire()) leftAlone.push_back({second.Path(), LeftAlone::Why::CannotGo});
    if (list) list->Close();
}

// The folder part of path, with its separator; empty for a bare name.
std::wstring FolderOf(const std::wstring& path) {
    const std::size_t name = path.find_last_of(L"\\/:");
    return name == std::wstring::npos ? L"" : path.substr(0, name + 1);
}

// What an add wants and what it found: the wanted keys, each with the entry
// of its first object (encoded before the lock is taken: nothing slow while
// others wait), which of them are listed, and how far the list was read.
class NewEntries {
public:
    explicit NewEntries(const std::vector<NewObject>& objects)
        : objects_(objects.size()),
          wanted_(StoredKeys(objects)),
          firstObject_(wanted_.Size(), kNoObject),
          listed_(wanted_.Size()),
          unlisted_(wanted_.Size()),
          block_(kEntriesPerBlock) {
        entries_.reserve(wanted_.Size());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const std::size_t key = wanted_.Index(i);
            if (firstObject_[key] != kNoObject) continue;
            firstObject_[key] = i;
            entries_.push_back(ObjectEntry::Make(EncodeAnsi(objects[i].title, ObjectEntry::kTitleCapacity), wanted_[key]));
        }
    }

    // Reads the list from its start to its end as it is while it reads.
    void ReadAll(File& list) {
        read_ = Scan(list, 0, block_, Matcher{this}, &Steps::kAddReads);
    }

    // Reads what came since, and waits for the end to be whole or its
    // fragment dead: the end to write at, or nothing once every key is listed.
    std::optional<ListEnd> LastLook(File& list) {
        Point(Steps::kAddLooks);
        FragmentWatch watch;
        for (;;) {
            read_ = CatchUp(list, read_, block_, Matcher{this});
            if (!unlisted_) return std::nullopt;
            ListEnd end = WaitForWholeEnd(list, read_, watch);
            if (WholeEnd(end.size) == read_) return end;
        }
    }

    // The entries still to write, in the objects' order. Listed ones are
    // dropped in place: keys only ever become listed, and a batch's entries
    // are worth no second copy.
    Bytes Unlisted() {
        if (entries_.size() != unlisted_)
            std::erase_if(entries_, [&](const ObjectEntry& e) { return listed_[wanted_.Find(e)]; });
        return AsBytes(entries_);
    }

    // The block the list is read through, free between reads.
    std::span<ObjectEntry> Block() { return block_; }

    const std::string& StoredKey(std::size_t i) const { return wanted_[wanted_.Index(i)]; }
    // Whether the object adds its entry, as far as the list is read.
    bool Adds(std::size_t i) const {
        const std::size_t key = wanted_.Index(i);
        return firstObject_[key] == i && !listed_[key];
    }

    void Report(const std::function<void(std::size_t, AddOutcome)>& report) const {
        for (std::size_t i = 0; i < objects_; ++i) report(i, Adds(i) ? AddOutcome::Added : AddOutcome::AlreadyPresent);
    }

private:
    static constexpr std::size_t kNoObject = static_cast<std::size_t>(-1);

    static KeySet StoredKeys(const std::vector<NewObject>& objects) {
        std::vector<std::string> keys;
        keys.reserve(objects.size());
        for (const NewObject& object : objects) {
            // A short key fits in its string itself: no block of the heap each.
            keys.push_back(ObjectEntry::StoredKey(object.key));
            keys.back().shrink_to_fit();
        }
        return KeySet(std::move(keys));
    }

    // Marks the wanted keys the entries hold as listed.
    struct Matcher {
        NewEntries* adds;
        void operator()(const ObjectEntry* entry, std::size_t count, std::uint64_t) const { adds->Match(entry, count); }
    };
    void Match(const ObjectEntry* entry, std::size_t count) {
        for (std::size_t i = 0; i < count && unlisted_;) {
            if (count - i >= KeySet::kRun && !wanted_.MayHoldAny(entry + i)) {
                i += KeySet::kRun;
                continue;
            }
            for (const std::size_t end = std::min(i + KeySet::kRun, count); i < end; ++i) {
                const std::size_t key = wanted_.Find(entry[i]);
                if (key != KeySet::kNone && !listed_[key]) {
                    listed_[key] = true;
                    --unlisted_;
                }
            }
        }
    }

    std::size_t objects_;
    KeySet wanted_;
    std::vector<std::size_t> firstObject_;
    std::vector<ObjectEntry> entries_;  // of the first objects, in their order
    std::vector<bool> listed_;
    std::size_t unlisted_;
    std::uint64_t read_ = 0;  // the list's bytes read so far
    std::vector<ObjectEntry> block_;
};

// The add's write: what is still unlisted at the last look goes after the
// last whole entry; where another process wrote over it, or it had to be
// taken out again, the add looks again (what came meanwhile may list some
// of it) and writes what is still missing.
void WriteUnlisted(File& list, NewEntries& adds) {
    RetrySchedule again;
    for (std::optional<ListEnd> end = adds.LastLook(list); end; end = adds.LastLook(list)) {
        Point(Steps::kAddWrites);
        const Bytes entries = adds.Unlisted();
        if (WriteInPlace(list, *end, entries, adds.Block())) return;
        if (!again.Pause()) throw WrittenOver(list);
    }
}

}  // namespace

void RefuseReadOnly(const std::wstring& path) {
    if (IsReadOnlyFile(path)) throw IoError(IoError::kAccessDenied).In(path);
}

ListLock::ListLock(const std::wstring& listPath, unsigned long waitMs)
    : PathLock(NameFor(listPath), L"The list is in use by another instance of this program", waitMs) {}

// The folder's: every list in it shares the one temp.tmp.
std::wstring ListLock::NameFor(const std::wstring& listPath) {
    const std::wstring folder = FolderOf(listPath);
    try {
        return PathLock::NameForFolder(L"opcreg-folder-", folder.empty() ? L"." : folder);
    } catch (const IoError& e) {
        throw IoError(e.Code()).In(listPath);
    }
}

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

ListFiles ListFiles::InFolder(const std::wstring& serverFolder) { return Beside(serverFolder + kListFileName); }

ListFiles ListFiles::Beside(const std::wstring& listPath) {
    return {listPath, FolderOf(listPath) + kTempFileName, listPath + kClaimsSuffix};
}

void AddEntry(const std::wstring& serverFolder, const std::wstring& title, const std::wstring& key,
              const std::function<void(AddOutcome)>& report) {
    AddEntries(ListFiles::InFolder(serverFolder), {{title, key}},
               [&](std::size_t, AddOutcome outcome) { report(outcome); });
}

std::vector<LeftAlone> AddEntries(const ListFiles& files, const std::vector<NewObject>& objects,
                                  const std::function<void(std::size_t, AddOutcome)>& report,
                                  const std::wstring& installation, std::vector<bool>* claimedAnew) {
    NewEntries adds(objects);
    ListLock lock(files.list);
    RefuseReadOnly(files.list);
    RefuseReadOnly(files.claims);
    std::vector<LeftAlone> leftAlone = CarryOverLeftovers(files.list);
    Point(Steps::kAddOpens);
    File list = OpenWaiting(files.list, File::Mode::OpenAlways);
    const bool created = list.Created();  // the list may be opened again on the way
    try {
        adds.ReadAll(list);
        Claims claims = Claims::Read(files.claims);
        // Whether each object's key was unlisted, and a recorded
        // installation's listing, before this add.
        std::vector<char> unlisted(objects.size()), added(objects.size());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            unlisted[i] = adds.Adds(i);
            added[i] = claims.Added(adds.StoredKey(i));
            const bool anew = claims.Add(adds.StoredKey(i), objects[i].key, !unlisted[i], installation);
            if (claimedAnew) claimedAnew->push_back(anew);
        }
        if (claims.Changed()) claims.Write(files.claims, files.temp);
        WriteUnlisted(list, adds);
        // A key the last look found listed after all was listed by another
        // hand than this add's.
        for (std::size_t i = 0; i < objects.size(); ++i)
            if (unlisted[i] && !adds.Adds(i)) claims.SetAdded(adds.StoredKey(i), added[i]);
        if (claims.Changed()) claims.Write(files.claims, files.temp);
        adds.Report(report);
    } catch (const IoError&) {
        if (created) {
            list.CloseQuietly();
            DeleteFileIfEmpty(files.list);
        }
        throw;
    }
    Point(Steps::kAddCloses);
    list.Close();
    return leftAlone;
}

void RemoveEntries(const std::wstring& serverFolder, const std::wstring& key) {
    RemoveEntries(ListFiles::InFolder(serverFolder), {key});
}

namespace {

// The removal, under the lock; claims, where given, are written once its
// listings are no one's.
RemovalOutcome RemoveKeys(const ListFiles& files, const std::vector<std::wstring>& keys, Claims* claims) {
    const KeySet removed = KeySet::Stored(keys);
    RefuseReadOnly(files.list);
    RefuseReadOnly(files.claims);
    if (claims) {
        for (std::size_t i = 0; i < keys.size(); ++i) claims->Remove(removed[removed.Index(i)]);
        if (claims->Changed()) claims->Write(files.claims, files.temp);
    }
    RemovalOutcome outcome;
    outcome.leftAlone = CarryOverLeftovers(files.list);

    KeptCopy copy(removed);
    TemporaryFile temp = CopyKeptEntries(files, copy);
    const std::optional<SecondName> second = ReplaceListWithCopy(files, temp, copy, outcome.leftAlone);
    if (second) PutBackLateEntries(files.list, *second, copy, outcome.leftAlone);

    for (std::size_t i = 0; i < keys.size(); ++i) outcome.dropped.push_back(copy.Dropped()[removed.Index(i)]);
    outcome.secondName = second.has_value();
    return outcome;
}

}  // namespace

RemovalOutcome RemoveEntries(const ListFiles& files, const std::vector<std::wstring>& keys) {
    ListLock lock(files.list);
    Claims claims = Claims::Read(files.claims);
    return RemoveKeys(files, keys, &claims);
}

RemovalOutcome RemoveEntriesLeavingClaims(const ListFiles& files, const std::vector<std::wstring>& keys) {
    ListLock lock(files.list);
    return RemoveKeys(files, keys, nullptr);
}

}  // namespace opcreg

#include "registration/object_list.h"

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "registration/key_set.h"
#include "registration/object_entry.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace opcreg {
namespace {

using Clock = std::chrono::steady_clock;

// A server that writes an entry in pieces leaves a fragment for a moment;
// one that stays longer is dead.
constexpr auto kFragmentWait = std::chrono::milliseconds(100);
constexpr auto kFragmentLookEvery = std::chrono::milliseconds(5);
// A server writing pieces without end holds no operation for longer.
constexpr auto kFragmentWaitInAll = std::chrono::seconds(1);

// A removal whose copy the server keeps moving gives up after so many
// copies, with a sharing violation: the list is in use.
constexpr int kCopiesAtMost = 5;
constexpr unsigned long kListInUse = 32;

std::uint64_t WholeEnd(std::uint64_t size) { return size - size % kEntrySize; }

// Repeats a single attempt, which answers nothing and sets the refusal's
// code while another process refuses the file, through the retry schedule;
// a refusal that lasts is raised with its own code.
template <class Attempt>
auto Waiting(Attempt attempt) {
    RetrySchedule retry;
    for (;;) {
        unsigned long refused = 0;
        if (auto done = attempt(&refused)) return std::move(*done);
        if (!retry.Pause()) throw IoError(refused);
    }
}

File OpenWaiting(const std::wstring& path, File::Mode mode) {
    return Waiting([&](unsigned long* refused) { return File::TryOpen(path, mode, refused); });
}

TemporaryFile CreateWaiting(const std::wstring& path) {
    return Waiting([&](unsigned long* refused) { return TemporaryFile::TryCreate(path, refused); });
}

// Reads the whole entries of file from offset `from` to its end as it is
// while they are read, handing them to visit a block at a time with the
// offset of the first: entries that another process appends meanwhile are
// read too, and a file cut short ends the scan at its new end. Returns the
// end of the last whole entry read; fragment, when given, hears how many
// bytes followed it.
template <class Visit>
std::uint64_t Scan(File& file, std::uint64_t from, std::vector<ObjectEntry>& block, Visit visit,
                   std::size_t* fragment = nullptr) {
    auto* bytes = reinterpret_cast<char*>(block.data());
    const std::size_t capacity = block.size() * kEntrySize;
    std::size_t held = 0;  // bytes at the block's start that are not yet a whole entry
    // Plain reads from one position cost the least per call.
    file.Seek(from);
    for (int reads = 0;; ++reads) {
        if (reads == 1) FileFaults::Point("before the second read");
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

constexpr auto Ignore = [](const ObjectEntry*, std::size_t, std::uint64_t) {};
constexpr auto Never = [] { return false; };

// The list's end at the moment of writing, and the fragment there.
struct ListEnd {
    std::uint64_t size = 0;
    std::string fragment;
};

// The last look at a list before writing after its last whole entry. With
// block given, the entries up to `read` are known: whole entries that came
// since are handed to visit and known too, and a list cut below `read` is
// read again from its start, keeping what was found; done() ends the look
// early (the add found its key). A fragment at the end is given
// kFragmentWait to become a whole entry: a server writing one in pieces gets
// it written whole, and the new entry goes after it.
template <class Visit, class Done>
ListEnd LookAtEnd(File& list, std::uint64_t read, std::vector<ObjectEntry>* block, Visit visit, Done done) {
    ListEnd end;
    std::uint64_t fragmentSeenAt = 0;  // the list's size when this fragment was first seen; 0: none
    Clock::time_point fragmentSince;
    const Clock::time_point giveUp = Clock::now() + kFragmentWaitInAll;
    for (;;) {
        if (done()) return end;
        FileFaults::Point("at the last look");
        end.size = list.Size();
        const std::uint64_t whole = WholeEnd(end.size);
        if (block && whole != read) {
            read = Scan(list, whole > read ? read : 0, *block, visit);
            fragmentSeenAt = 0;
            continue;
        }
        if (whole == end.size) {
            end.fragment.clear();
            return end;
        }
        if (fragmentSeenAt != end.size && Clock::now() < giveUp) {
            // Kept to be written back should the write over it fail.
            end.fragment.resize(static_cast<std::size_t>(end.size - whole));  // under one entry
            end.fragment.resize(list.ReadAt(whole, end.fragment.data(), end.fragment.size()));
            fragmentSeenAt = end.size;
            fragmentSince = Clock::now();
        } else if (Clock::now() - fragmentSince >= kFragmentWait) {
            return end;
        }
        FileFaults::Point("during the fragment wait");
        std::this_thread::sleep_for(kFragmentLookEvery);
    }
}

// Writes data right after the list's last whole entry, at the end that
// LookAtEnd just saw. A failed write sets the list back as it was: its old
// size, and the fragment bytes the write covered (best effort: the write's
// failure is the one to report).
void WriteAtEnd(File& list, const ListEnd& end, const void* data, std::size_t size) {
    const std::uint64_t at = WholeEnd(end.size);
    // What remains open: bytes that another process writes between the last
    // size query and this write, which follow each other directly, are
    // overwritten.
    try {
        list.WriteWholeAt(at, data, size);
    } catch (const IoError&) {
        try {
            list.SetSize(end.size);
            if (!end.fragment.empty()) list.WriteWholeAt(at, end.fragment.data(), end.fragment.size());
        } catch (const IoError&) {
        }
        throw;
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
            FileFaults::Point("after the flush");
            const std::uint64_t end = WholeEnd(LookAtEnd(list, copied_, nullptr, Ignore, Never).size);
            if (end < copied_ || !StillInPlace(list)) {
                if (++copies_ == kCopiesAtMost) throw IoError(kListInUse);
                copy.SetSize(0);
                written_ = copied_ = 0;
                samples_.clear();
                std::fill(dropped_.begin(), dropped_.end(), 0);
            } else if (end == copied_ || pass >= kPassesForGrowth) {
                return;
            }
        }
    }

    // Hands the entries of from that come after what was copied, without the
    // key, to write a block at a time.
    template <class Write>
    void ReadOnAfterCopied(File& from, Write write) {
        Scan(from, copied_, block_, [&](ObjectEntry* entry, std::size_t count, std::uint64_t) {
            const std::size_t kept = Keep(entry, count);
            if (kept) write(entry, kept);
        });
    }

private:
    struct Sample {
        std::uint64_t at;
        ObjectEntry entry;
    };

    std::size_t Keep(ObjectEntry* entry, std::size_t count) {
        return static_cast<std::size_t>(std::remove_if(entry, entry + count, [&](const ObjectEntry& e) {
                                            const std::size_t key = keys_.Find(e);
                                            if (key == KeySet::kNone) return false;
                                            ++dropped_[key];
                                            return true;
                                        }) -
                                        entry);
    }

    void CopyOn(File& list, File& copy) {
        copied_ = Scan(list, copied_, block_, [&](ObjectEntry* entry, std::size_t count, std::uint64_t at) {
            samples_.push_back({at + (count - 1) * kEntrySize, entry[count - 1]});
            const std::size_t bytes = Keep(entry, count) * kEntrySize;
            if (bytes) copy.WriteWholeAt(written_, entry, bytes);
            written_ += bytes;
        });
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

// A second name of the list, taken just before the list is replaced: after
// the replacement it still reaches the old list, and what the server wrote
// there after the removal's last look. It goes with the removal, unless kept.
// While another process holds the file, its names stay: dropping one waits
// for it as a replacement would.
class SecondName {
public:
    explicit SecondName(std::wstring path) : path_(std::move(path)) {}
    SecondName(const SecondName&) = delete;
    SecondName& operator=(const SecondName&) = delete;
    ~SecondName() { DropWaiting(); }

    const std::wstring& Path() const { return path_; }
    bool Made() const { return made_; }
    void TryMake(const std::wstring& of) {
        FileFaults::Point("before the second name");
        made_ = TryCreateLink(path_, of);
    }
    // While another process holds the file, its names stay.
    void TryDrop() { made_ = made_ && !TryDeleteFile(path_); }
    void DropWaiting() {
        RetrySchedule retry;
        TryDrop();
        while (made_ && retry.Pause()) TryDrop();
    }
    void Keep() { made_ = false; }

private:
    std::wstring path_;
    bool made_ = false;
};

// What a killed operation leaves: the next one clears it under the lock.
void ClearLeftovers(const ListFiles& files) {
    DeleteFileQuietly(files.temp);
    DeleteFileQuietly(files.old);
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
         &fragment);
    list.Close();
    return fragment;
}

ListFiles ListFiles::InFolder(const std::wstring& serverFolder) {
    return {serverFolder + kListFileName, serverFolder + kTempFileName, serverFolder + kOldListFileName};
}

ListFiles ListFiles::Beside(const std::wstring& listPath) {
    const std::size_t name = listPath.find_last_of(L"\\/:");
    const std::wstring folder = name == std::wstring::npos ? L"" : listPath.substr(0, name + 1);
    return {listPath, folder + kTempFileName, folder + kOldListFileName};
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
    ClearLeftovers(files);
    File list = OpenWaiting(files.list, File::Mode::OpenAlways);
    try {
        std::vector<ObjectEntry> block(kEntriesPerBlock);
        std::vector<bool> listed(wanted.Size());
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
        const std::uint64_t read = Scan(list, 0, block, match);
        const ListEnd end = LookAtEnd(list, read, &block, match, [&] { return unlisted == 0; });
        // An object adds its entry when it is its key's first and the key is
        // still unlisted; the entries go in the objects' order.
        const auto adds = [&](std::size_t i) {
            const std::size_t key = wanted.Index(i);
            return firstObject[key] == i && !listed[key];
        };
        std::vector<ObjectEntry> added;
        for (std::size_t i = 0; i < objects.size(); ++i)
            if (adds(i)) added.push_back(entryOf[wanted.Index(i)]);
        if (!added.empty()) WriteAtEnd(list, end, added.data(), added.size() * kEntrySize);
        for (std::size_t i = 0; i < objects.size(); ++i) report(i, adds(i) ? AddOutcome::Added : AddOutcome::AlreadyPresent);
    } catch (const IoError&) {
        if (list.Created()) {
            list.CloseQuietly();
            DeleteFileIfEmpty(files.list);
        }
        throw;
    }
    list.Close();
}

void RemoveEntries(const std::wstring& serverFolder, const std::wstring& key) {
    RemoveEntries(ListFiles::InFolder(serverFolder), {key});
}

RemovalOutcome RemoveEntries(const ListFiles& files, const std::vector<std::wstring>& keys) {
    const std::wstring& listPath = files.list;
    const KeySet dropped = KeySet::Stored(keys);

    ListLock lock(listPath);
    ClearLeftovers(files);
    // Declared before the handles: its name can go only once they are closed.
    SecondName old(files.old);
    std::optional<File> list = OpenWaiting(listPath, File::Mode::OpenExisting);
    TemporaryFile copyFile = CreateWaiting(files.temp);
    KeptCopy copy(dropped);
    copy.BringUpToDate(*list, copyFile.Handle());
    list->Close();
    copyFile.Close();

    // The move, retried while a reader holds the list. Before each new
    // attempt the copy is brought up to date again: what came meanwhile is
    // copied, and a copy whose entries moved is made again. Just before the
    // move the list gets a second name, where it can have one and while
    // nothing holds it (a name on a held file could not be dropped again).
    RetrySchedule retry;
    for (bool again = false;; again = true) {
        unsigned long refused = old.Made() ? 0 : CheckReplaceable(listPath);
        if (!refused && again) {
            list = File::TryOpen(listPath, File::Mode::OpenExisting, &refused);
            if (list && copyFile.TryReopen(&refused)) {
                copy.BringUpToDate(*list, copyFile.Handle());
                copyFile.Close();
            }
            list.reset();  // it may not stay open across the move; nothing was written to it
        }
        if (!refused) {
            if (!old.Made()) old.TryMake(listPath);
            FileFaults::Point("before the move");
            refused = TryMoveReplacing(copyFile.Path(), listPath);
            if (!refused) break;
            old.TryDrop();
        }
        if (!retry.Pause()) throw IoError(refused);
    }
    copyFile.Keep();
    FileFaults::Point("after the move");

    // What the old list received after the last look goes after the new
    // list's last whole entry, as an add would write it. Without a second
    // name it is lost: that window stays open there. Should that fail, the
    // second name stays, the only place those entries are, and the error
    // says so.
    if (old.Made() && WholeEnd(FileSize(old.Path())) > copy.Copied()) {
        try {
            File from = OpenWaiting(old.Path(), File::Mode::OpenExisting);
            File to = OpenWaiting(listPath, File::Mode::OpenExisting);
            copy.ReadOnAfterCopied(from, [&](const ObjectEntry* entry, std::size_t count) {
                const ListEnd end = LookAtEnd(to, 0, nullptr, Ignore, Never);
                WriteAtEnd(to, end, entry, count * kEntrySize);
            });
            from.Close();
            to.Close();
        } catch (const IoError& e) {
            old.Keep();
            throw IoError(e.Code(), L"The key was removed, but entries the server wrote meanwhile could not be put "
                                    L"back into the list: until the list's next change they are in " +
                                        old.Path() + L" (I/O error " + std::to_wstring(e.Code()) + L")");
        }
    }
    RemovalOutcome outcome;
    for (std::size_t i = 0; i < keys.size(); ++i) outcome.dropped.push_back(copy.Dropped()[dropped.Index(i)]);
    outcome.secondName = old.Made();
    return outcome;
}

}  // namespace opcreg

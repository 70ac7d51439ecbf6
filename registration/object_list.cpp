#include "registration/object_list.h"

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/path_lock.h"
#include "registration/object_entry.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace opcreg {
namespace {

std::uint64_t WholeEnd(std::uint64_t size) { return size - size % kEntrySize; }

// Reads the whole entries of file from offset `from` to its end as it is
// while they are read, handing them to visit a block at a time: entries that
// another process appends meanwhile are read too, and a file cut short ends
// the scan at its new end. Returns the end of the last whole entry read;
// tail, when given, receives the bytes after it.
template <class Visit>
std::uint64_t Scan(File& file, std::uint64_t from, std::vector<ObjectEntry>& block, std::string* tail, Visit visit) {
    auto* bytes = reinterpret_cast<char*>(block.data());
    const std::size_t capacity = block.size() * kEntrySize;
    std::size_t held = 0;  // bytes at the block's start that are not yet a whole entry
    // Plain reads from one position cost the least per call.
    file.Seek(from);
    for (;;) {
        const std::size_t got = file.Read(bytes + held, capacity - held);
        if (got == 0) {
            if (tail) tail->assign(bytes, held);
            return from;
        }
        held += got;
        const std::size_t whole = held / kEntrySize;
        if (whole) visit(block.data(), whole);
        held -= whole * kEntrySize;
        std::memmove(bytes, bytes + whole * kEntrySize, held);
        from += whole * kEntrySize;
    }
}

// Deletes the temporary file unless the operation that wrote it got through.
class TempFileCleanup {
public:
    explicit TempFileCleanup(std::wstring path) : path_(std::move(path)) {}
    TempFileCleanup(const TempFileCleanup&) = delete;
    TempFileCleanup& operator=(const TempFileCleanup&) = delete;
    ~TempFileCleanup() {
        if (armed_) DeleteFileQuietly(path_);
    }
    void Arm() { armed_ = true; }
    void Disarm() { armed_ = false; }

private:
    std::wstring path_;
    bool armed_ = false;
};

}  // namespace

void AddEntry(const std::wstring& serverFolder, const std::wstring& title, const std::wstring& key,
              const std::function<void(AddOutcome)>& report) {
    const std::wstring listPath = serverFolder + kListFileName;
    const std::string keyBytes = ObjectEntry::StoredKey(key);

    const ObjectEntry added = ObjectEntry::Make(EncodeAnsi(title, ObjectEntry::kTitleCapacity), keyBytes);

    PathLock lock(listPath);
    File list = File::Open(listPath, File::Mode::OpenAlways);
    try {
        std::vector<ObjectEntry> block(kEntriesPerBlock);
        bool listed = false;
        auto match = [&](const ObjectEntry* entry, std::size_t count) {
            listed = listed || std::any_of(entry, entry + count, [&](const ObjectEntry& e) { return e.HasKey(keyBytes); });
        };
        std::string tail;
        std::uint64_t scanned = Scan(list, 0, block, &tail, match);
        // The last look at the list: whole entries that came since the scan's
        // last read are scanned too, so that the new entry goes right after
        // the last whole entry there is now, over any fragment.
        std::uint64_t size = 0;
        while (!listed && WholeEnd(size = list.Size()) > scanned) scanned = Scan(list, scanned, block, &tail, match);

        if (listed) {
            report(AddOutcome::AlreadyPresent);
        } else {
            // What remains open: bytes that another process writes between
            // the size query above and this write, which follow each other
            // directly, are overwritten.
            const std::uint64_t end = WholeEnd(size);
            try {
                list.WriteWholeAt(end, &added, sizeof added);
            } catch (const IoError&) {
                // Best effort: the list's old end, and the fragment there, as
                // they were; the write's failure is the one to report.
                try {
                    list.SetSize(size);
                    if (end == scanned && !tail.empty() && tail.size() == size - end)
                        list.WriteWholeAt(end, tail.data(), tail.size());
                } catch (const IoError&) {
                }
                throw;
            }
            report(AddOutcome::Added);
        }
    } catch (const IoError&) {
        if (list.Created()) {
            list.CloseQuietly();
            DeleteFileIfEmpty(listPath);
        }
        throw;
    }
    list.Close();
}

void RemoveEntries(const std::wstring& serverFolder, const std::wstring& key) {
    const std::wstring listPath = serverFolder + kListFileName;
    const std::wstring tempPath = serverFolder + kTempFileName;
    const std::string keyBytes = ObjectEntry::StoredKey(key);

    PathLock lock(listPath);
    File list = File::Open(listPath, File::Mode::OpenExisting);
    TempFileCleanup cleanup(tempPath);  // outlives the handle below
    File temp = File::Open(tempPath, File::Mode::CreateAlways);
    cleanup.Arm();

    std::vector<ObjectEntry> block(kEntriesPerBlock);
    std::uint64_t copied = 0;  // the list's bytes read so far
    // Copies the kept entries to the end of the list as it is now, and looks
    // again after the flush, which takes the longest: entries that came
    // meanwhile are copied too, and a list cut short after its entries were
    // copied is copied again from its start.
    auto copyRest = [&](File& from, File& to) {
        for (;;) {
            copied = Scan(from, copied, block, nullptr, [&](ObjectEntry* entry, std::size_t count) {
                ObjectEntry* kept =
                    std::remove_if(entry, entry + count, [&](const ObjectEntry& e) { return e.HasKey(keyBytes); });
                const std::size_t bytes = static_cast<std::size_t>(kept - entry) * kEntrySize;
                if (bytes) to.WriteWhole(entry, bytes);
            });
            to.Flush();
            const std::uint64_t end = WholeEnd(from.Size());
            if (end == copied) return;
            if (end < copied) {
                to.SetSize(0);
                to.Seek(0);
                copied = 0;
            }
        }
    };
    copyRest(list, temp);
    list.Close();
    temp.Close();
    // What remains open: entries that another process appends between the
    // last size query and the move are lost, and a cut it makes then is
    // undone. A move refused for a moment (a reader holds the list) is
    // retried, and before each new attempt what changed meanwhile is copied
    // too; where the files cannot be opened at that moment, the attempt waits.
    MoveReplacing(tempPath, listPath, [&] {
        if (WholeEnd(FileSize(listPath)) == copied) return true;
        std::optional<File> from = File::TryOpen(listPath, File::Mode::OpenExisting);
        if (!from) return false;
        std::optional<File> to = File::TryOpen(tempPath, File::Mode::OpenExisting);
        if (!to) return false;
        to->Seek(to->Size());
        copyRest(*from, *to);
        from->Close();
        to->Close();
        return true;
    });
    cleanup.Disarm();
}

}  // namespace opcreg

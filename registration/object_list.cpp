#include "registration/object_list.h"

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/path_lock.h"
#include "registration/object_entry.h"

#include <algorithm>
#include <vector>

namespace opcreg {
namespace {

std::string StoredKey(const std::wstring& key) { return EncodeAnsi(key, ObjectEntry::kKeyCapacity); }

// Calls visit with each block of the first `entries` whole entries of file,
// read from its current position.
template <class Visit>
void ForEachBlock(File& file, std::uint64_t entries, std::vector<ObjectEntry>& block, Visit visit) {
    for (std::uint64_t done = 0; done < entries;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), entries - done));
        const std::size_t want = count * kEntrySize;
        auto* bytes = reinterpret_cast<char*>(block.data());
        std::size_t got = 0;
        while (got < want) {
            std::size_t n = file.Read(bytes + got, want - got);
            if (n == 0) throw IoError(IoError::kShortRead);
            got += n;
        }
        visit(block.data(), count);
        done += count;
    }
}

void WriteWhole(File& file, const void* data, std::size_t size) {
    if (file.Write(data, size) != size) throw IoError(IoError::kShortWrite);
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
    const std::string keyBytes = StoredKey(key);

    PathLock lock(listPath);
    File list = File::Open(listPath, File::Mode::OpenAlways);
    const std::uint64_t entries = list.Size() / kEntrySize;
    std::vector<ObjectEntry> block(kEntriesPerBlock);
    bool listed = false;
    ForEachBlock(list, entries, block, [&](const ObjectEntry* entry, std::size_t count) {
        listed = listed || std::any_of(entry, entry + count, [&](const ObjectEntry& e) { return e.HasKey(keyBytes); });
    });

    if (listed) {
        report(AddOutcome::AlreadyPresent);
    } else {
        // The position is now just past the last whole entry: over the
        // fragment, if there is one.
        const ObjectEntry added = ObjectEntry::Make(EncodeAnsi(title, ObjectEntry::kTitleCapacity), keyBytes);
        WriteWhole(list, &added, sizeof added);
        report(AddOutcome::Added);
    }
    list.Close();
}

void RemoveEntries(const std::wstring& serverFolder, const std::wstring& key) {
    const std::wstring listPath = serverFolder + kListFileName;
    const std::wstring tempPath = serverFolder + kTempFileName;
    const std::string keyBytes = StoredKey(key);

    PathLock lock(listPath);
    File list = File::Open(listPath, File::Mode::OpenExisting);
    TempFileCleanup cleanup(tempPath);  // outlives the handle below
    File temp = File::Open(tempPath, File::Mode::CreateAlways);
    cleanup.Arm();

    const std::uint64_t entries = list.Size() / kEntrySize;
    std::vector<ObjectEntry> block(kEntriesPerBlock);
    ForEachBlock(list, entries, block, [&](ObjectEntry* entry, std::size_t count) {
        ObjectEntry* kept = std::remove_if(entry, entry + count, [&](const ObjectEntry& e) { return e.HasKey(keyBytes); });
        if (kept != entry) WriteWhole(temp, entry, static_cast<std::size_t>(kept - entry) * kEntrySize);
    });
    temp.Flush();
    list.Close();
    temp.Close();
    MoveReplacing(tempPath, listPath);
    cleanup.Disarm();
}

}  // namespace opcreg

// Files as the object list uses them: opened for reading and writing together,
// shared with other processes for reading and writing but not for deletion,
// created with normal attributes. Every step that fails throws IoError with
// the system's error code of that step.
//
// Other processes may hold a file for a moment (scanners, indexers, a server
// polling its list). Opening, replacing and deleting are single attempts here
// that hand such a refusal back; whoever calls them decides whether to wait
// it out, stepping through a RetrySchedule.
#pragma once

#include "platform/handle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace opcreg {

class File {
public:
    enum class Mode {
        OpenExisting,  // fails when the file does not exist
        OpenAlways,    // creates an empty file when it does not exist
        CreateAlways,  // replaces any existing file by an empty one
    };

    // One attempt. Nothing when another process refuses the file for now (a
    // sharing or lock violation), with the refusal's code in *refused; other
    // failures throw.
    static std::optional<File> TryOpen(const std::wstring& path, Mode mode, unsigned long* refused = nullptr);
    // One attempt; a refusal throws like any other failure.
    static File Open(const std::wstring& path, Mode mode);
    // An existing file, for reading only and sharing everything, so that the
    // reader holds no one up; one attempt, every failure throws.
    static File OpenForReading(const std::wstring& path);

    File(File&&) noexcept = default;
    File& operator=(File&&) noexcept = default;
    ~File() = default;  // closes without reporting; call Close() where a failure matters

    // Whether the open made the file rather than finding it.
    bool Created() const { return created_; }

    std::uint64_t Size();
    void Seek(std::uint64_t offset);
    // Returns the bytes read: fewer than size only at the end of the file.
    std::size_t Read(void* buffer, std::size_t size);
    // Reads at offset; where the next Read starts is then unspecified.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
    // A write that moves fewer bytes than size throws IoError::kShortWrite.
    void WriteWhole(const void* data, std::size_t size);
    void WriteWholeAt(std::uint64_t offset, const void* data, std::size_t size);
    // Sets the end of the file, cutting or extending it.
    void SetSize(std::uint64_t size);
    void Flush();
    void Close();
    void CloseQuietly() noexcept { handle_.reset(); }

private:
    File(void* handle, bool created) : handle_(handle), created_(created) {}
    UniqueFile handle_;
    bool created_ = false;
};

// The pauses between attempts at a refused step: a short ramp, then a pause
// shorter than the gaps a reader leaves between its holds, for about two
// seconds in all from the schedule's start.
class RetrySchedule {
public:
    RetrySchedule();
    // Sleeps the next pause and answers true; answers false, at once, when
    // the time is spent.
    bool Pause();

private:
    std::uint64_t deadline_;
    int pauses_ = 0;
};

// One attempt at moving from over to, replacing it in one step: to never
// stops existing. Answers 0, or the code of a refusal that another process
// holding either file may lift (a sharing or lock violation, access denied);
// other failures throw.
unsigned long TryMoveReplacing(const std::wstring& from, const std::wstring& to);

// Whether path could be replaced now: 0, or the code of the refusal a
// replacement would meet (another process holds it without sharing its
// deletion). Other failures are left to the replacement to meet.
unsigned long CheckReplaceable(const std::wstring& path);

// Gives the file at existing a second name, link, that keeps reaching its
// contents after another file has taken its first name. False where it
// cannot be made (a file system with one name per file, a name in use).
bool TryCreateLink(const std::wstring& link, const std::wstring& existing);

// One attempt: true when path is gone (or was never there), false while
// another process holds the file.
bool TryDeleteFile(const std::wstring& path);

// A file this program makes for the length of an operation: closed and
// deleted when the object goes, unless it was kept.
class TemporaryFile {
public:
    // One attempt at making path, open, replacing any file of that name;
    // nothing when refused, as File::TryOpen.
    static std::optional<TemporaryFile> TryCreate(const std::wstring& path, unsigned long* refused = nullptr);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile();

    const std::wstring& Path() const { return path_; }
    // The open file: between TryCreate or a TryReopen that got through, and Close.
    File& Handle() { return *file_; }
    void Close();
    // One attempt at opening it again, as File::TryOpen.
    bool TryReopen(unsigned long* refused);
    // It stays: it has taken another file's place.
    void Keep() { owned_ = false; }

private:
    TemporaryFile(std::wstring path, File file) : path_(std::move(path)), file_(std::move(file)) {}
    std::wstring path_;
    std::optional<File> file_;
    bool owned_ = true;
};

// Best effort: leftovers of a failed operation.
void DeleteFileQuietly(const std::wstring& path);
// Best effort: a file this program created and could put nothing into.
void DeleteFileIfEmpty(const std::wstring& path);

// The size of the file at path, 0 when it cannot be read; opens nothing.
std::uint64_t FileSize(const std::wstring& path);

// The absolute form of path, as the system resolves it.
std::wstring FullPath(const std::wstring& path);

}  // namespace opcreg

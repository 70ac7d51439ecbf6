// Files as the object list uses them: opened for reading and writing together,
// shared with other processes for reading and writing but not for deletion,
// created with normal attributes. Every step that fails throws IoError with
// the system's error code, taken right after the failing call.
//
// Other processes may hold a file for a moment (scanners, indexers, a server
// polling its list): opening a file and replacing one wait out such refusals
// with a growing pause, about two seconds in all, before they are reported.
#pragma once

#include "platform/handle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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

    static File Open(const std::wstring& path, Mode mode);
    // Once, without waiting: nothing when another process refuses the file
    // for now (a sharing or lock violation); other failures throw.
    static std::optional<File> TryOpen(const std::wstring& path, Mode mode);

    File(File&&) noexcept = default;
    File& operator=(File&&) noexcept = default;
    ~File() = default;  // closes without reporting; call Close() where a failure matters

    // Whether Open made the file rather than finding it.
    bool Created() const { return created_; }

    std::uint64_t Size();
    void Seek(std::uint64_t offset);
    // Returns the bytes read: fewer than size only at the end of the file.
    std::size_t Read(void* buffer, std::size_t size);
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

// Moves from over to, replacing to in one step; to never stops existing.
// beforeRetry runs before each new attempt after a passing refusal; when it
// answers false, that attempt is left out and the wait goes on.
void MoveReplacing(const std::wstring& from, const std::wstring& to,
                   const std::function<bool()>& beforeRetry = {});

// Best effort: leftovers of a failed operation.
void DeleteFileQuietly(const std::wstring& path);
// Best effort: a file this program created and could put nothing into.
void DeleteFileIfEmpty(const std::wstring& path);

// The size of the file at path, 0 when it cannot be read; opens nothing.
std::uint64_t FileSize(const std::wstring& path);

// The absolute form of path, as the system resolves it.
std::wstring FullPath(const std::wstring& path);

}  // namespace opcreg

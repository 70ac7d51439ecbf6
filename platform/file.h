// Files as the object list uses them: opened for reading and writing together,
// shared with other processes for reading and writing but not for deletion,
// created with normal attributes. Every step that fails throws IoError with
// the system's error code, taken right after the failing call; a read or write
// that moves fewer bytes than asked for is left to the caller to judge.
//
// Test seam: FileFaults makes the Nth step from now fail, so that every step
// of an operation can be failed in turn, including those (a write, a flush,
// a close) that a healthy file system never fails on demand.
#pragma once

#include <cstddef>
#include <cstdint>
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

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();  // closes without reporting; call Close() where a failure matters

    std::uint64_t Size();
    void Seek(std::uint64_t offset);
    // Returns the bytes read: fewer than size only at the end of the file.
    std::size_t Read(void* buffer, std::size_t size);
    // Returns the bytes written.
    std::size_t Write(const void* buffer, std::size_t size);
    void Flush();
    void Close();

private:
    explicit File(void* handle) : handle_(handle) {}
    void* handle_;
};

// Moves from over to, replacing to in one step; to never stops existing.
void MoveReplacing(const std::wstring& from, const std::wstring& to);

// Best effort: leftovers of a failed operation.
void DeleteFileQuietly(const std::wstring& path);

// The absolute form of path, as the system resolves it.
std::wstring FullPath(const std::wstring& path);

namespace FileFaults {
enum class Kind {
    Fail,   // the step fails with the given code
    Short,  // a read or write moves half of what was asked; other steps fail
};
// Makes the nth file step from now (1 = the next) go wrong, once.
void Arm(int nth, Kind kind = Kind::Fail, unsigned long code = 112);
void Disarm();
// Whether the armed step has been reached.
bool Fired();
}  // namespace FileFaults

}  // namespace opcreg

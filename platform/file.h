// Files as the object list uses them: opened for reading and writing together,
// shared with other processes for reading and writing but not for deletion,
// created with normal attributes. Every step that fails throws IoError with
// the system's error code of that step and the file it was taken on.
//
// Other processes may hold a file for a moment (scanners, indexers, a server
// polling its list). Opening, replacing and deleting are single attempts here
// that hand such a refusal back; whoever calls them decides whether to wait
// it out, through WaitOut.
#pragma once

#include "platform/handle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace opcreg {

// The code of a refusal that another process holding a file may lift soon (a
// sharing or lock violation, or access denied to a move); 0: none.
using Refusal = unsigned long;

// Raises IoError with the refusal's code, naming path.
[[noreturn]] void RaiseRefusal(Refusal code, const std::wstring& path);

// One attempt at a step that makes something: the thing, or the refusal met.
template <class T>
class Attempt {
public:
    Attempt(T made) : made_(std::move(made)) {}
    static Attempt RefusedWith(Refusal code) { return Attempt(code); }

    explicit operator bool() const { return made_.has_value(); }
    Refusal Refused() const { return refused_; }
    T& operator*() { return *made_; }
    T* operator->() { return &*made_; }
    // What it made; a refusal, which has lasted for the caller, is raised
    // as the failure of the step on path.
    T OrRaise(const std::wstring& path) && {
        if (!made_) RaiseRefusal(refused_, path);
        return std::move(*made_);
    }

private:
    explicit Attempt(unsigned long code) : refused_(code) {}
    std::optional<T> made_;
    unsigned long refused_ = 0;
};

inline bool IsRefused(Refusal refusal) { return refusal != 0; }
template <class T>
bool IsRefused(const Attempt<T>& attempt) {
    return !attempt;
}

// How long a step another process refuses is waited out in all, unless the
// process sets another time (SetRefusalWait).
inline constexpr unsigned long kRefusalWaitMs = 2000;
void SetRefusalWait(unsigned long ms);

// The pauses between attempts at a refused step: a short ramp, then a pause
// shorter than the gaps a reader leaves between its holds, for the refusal
// wait in all from the schedule's start.
class RetrySchedule {
public:
    RetrySchedule();
    // Sleeps the next pause and answers true; answers false, at once, when
    // the time is spent.
    bool Pause();
    // Whether the time is not spent yet, without pausing: for a caller that
    // paces its own attempts, or knows the refusal was lifted just now.
    bool TimeLeft() const;

private:
    std::uint64_t deadline_;
    int pauses_ = 0;
};

// Makes attempts until one is not refused or the schedule's time is spent,
// and answers the last: what it made, or the refusal that lasted.
template <class MakeAttempt>
auto WaitOut(MakeAttempt attempt) -> decltype(attempt()) {
    RetrySchedule retry;
    for (;;) {
        auto outcome = attempt();
        if (!IsRefused(outcome) || !retry.Pause()) return outcome;
    }
}

// Where an append's bytes landed and how many of them did; error is 0 when
// all did.
struct Appended {
    std::uint64_t at = 0;
    std::size_t size = 0;
    unsigned long error = 0;
};

class File {
public:
    enum class Mode {
        OpenExisting,  // fails when the file does not exist
        OpenAlways,    // creates an empty file when it does not exist
        CreateAlways,  // replaces any existing file by an empty one
    };

    // One attempt; a refusal by another process is handed back, other
    // failures throw.
    static Attempt<File> TryOpen(const std::wstring& path, Mode mode);
    // An existing file, for reading only and sharing everything, so that the
    // reader holds no one up; one attempt, every failure throws.
    static File OpenForReading(const std::wstring& path);
    // The same, where a holder that denies reading is a refusal handed back.
    static Attempt<File> TryOpenForReading(const std::wstring& path);

    File(File&&) noexcept = default;
    File& operator=(File&&) noexcept = default;
    ~File() = default;  // closes without reporting; call Close() where a failure matters

    const std::wstring& Path() const { return path_; }
    // Whether it is open: a Close() that failed leaves it closed all the same.
    bool IsOpen() const { return static_cast<bool>(handle_); }
    // Whether the open made the file rather than finding it.
    bool Created() const { return created_; }
    // Which file this is, whatever its name: two names of one file give one id.
    std::pair<std::uint64_t, std::uint64_t> Id();

    std::uint64_t Size();
    void Seek(std::uint64_t offset);
    // Returns the bytes read: fewer than size only at the end of the file.
    std::size_t Read(void* buffer, std::size_t size);
    // Reads at offset; where the next Read starts is then unspecified.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
    // A write that moves fewer bytes than size throws IoError::kShortWrite.
    void WriteWholeAt(std::uint64_t offset, const void* data, std::size_t size);
    // Writes at the end as it is at that moment, whatever another process
    // appends meanwhile; never throws, says what landed where.
    Appended Append(const void* data, std::size_t size);
    // Sets the end of the file, cutting or extending it.
    void SetSize(std::uint64_t size);
    void Flush();
    void Close();
    void CloseQuietly() noexcept { handle_.reset(); }

private:
    friend class TemporaryFile;
    static Attempt<File> TryOpenShared(const std::wstring& path, unsigned long access, unsigned long share, Mode mode);
    File(void* handle, bool created, std::wstring path)
        : handle_(handle), created_(created), path_(std::move(path)) {}
    [[noreturn]] void Fail() const;

    UniqueFile handle_;
    bool created_ = false;
    std::wstring path_;
};

// A file this program makes for the length of an operation, held open by
// it alone from its making until it is moved or gone: no other process can
// open it meanwhile. Deleted when the object goes, unless it has taken
// another file's place.
class TemporaryFile {
public:
    // One attempt at making path, replacing any file of that name; a file of
    // that name that another process holds is a refusal.
    static Attempt<TemporaryFile> TryCreate(const std::wstring& path);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile();

    const std::wstring& Path() const { return path_; }
    // The open file, until it is moved.
    File& Handle() { return *file_; }
    // One attempt at moving it over target in one step (target never stops
    // existing), through its own handle; once moved it is target's, closed,
    // and no longer this object's.
    Refusal TryCommitOver(const std::wstring& target);

private:
    TemporaryFile(std::wstring path, File file) : path_(std::move(path)), file_(std::move(file)) {}
    std::wstring path_;
    std::optional<File> file_;
    bool owned_ = true;
};

// Whether path could be replaced now: 0, or the code of the refusal a
// replacement would meet (another process holds it without sharing its
// deletion). Other failures are left to the replacement to meet.
Refusal CheckReplaceable(const std::wstring& path);

// Gives the file at existing a second name, link, that keeps reaching its
// contents after another file has taken its first name. Answers 0 or the
// system's reason why not (a file system with one name per file, a name in
// use); never throws.
unsigned long CreateLink(const std::wstring& link, const std::wstring& existing);

// One attempt: 0 when path is gone (or was never there), else the refusal
// met (another process holds the file); other failures throw.
Refusal TryDeleteFile(const std::wstring& path);

// The files of the folder of pattern whose names match it (* and ?), as
// full paths; none when the folder cannot be read.
std::vector<std::wstring> FilesMatching(const std::wstring& pattern);

// Best effort: leftovers of a failed run.
void DeleteFileQuietly(const std::wstring& path);
// Best effort: a file this program created and could put nothing into.
void DeleteFileIfEmpty(const std::wstring& path);

// The size of the file at path, 0 when it cannot be read; opens nothing.
std::uint64_t FileSize(const std::wstring& path);
// Whether path names an existing folder; opens nothing.
bool IsFolder(const std::wstring& path);
// Whether path names an existing file marked read-only; opens nothing.
bool IsReadOnlyFile(const std::wstring& path);

}  // namespace opcreg

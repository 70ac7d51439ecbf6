// Starts another process and owns it: the one way the tests, the probe, the
// watcher and the benchmarks start the programs they run; and the places they
// start them from. It reports failures by its return values only, so that a
// tool can use it as well as a test.
#pragma once

#include "platform/handle.h"

#include <optional>
#include <string>

namespace opcreg::harness {

struct StartOptions {
    std::wstring currentDirectory;  // empty: the starter's
    // The show state handed over in STARTUPINFO (STARTF_USESHOWWINDOW).
    std::optional<unsigned short> showCommand;
    // Inheritable handles for standard output and error (files: Wine's
    // helper processes would hold a pipe open); null: the starter's.
    void* output = nullptr;
    void* error = nullptr;
    // Without the starter's console, as a program started from the desktop:
    // a console program it starts in turn gets a console window of its own.
    bool detached = false;
};

// A started process. One still running when the object dies is killed.
class Process {
public:
    // Starts program (a Windows path) with the command line after its quoted
    // path as written; nothing, with the system's error in *error, when it
    // cannot be started.
    static std::optional<Process> Start(const std::wstring& program, const std::wstring& arguments,
                                        const StartOptions& options = {}, unsigned long* error = nullptr);

    Process(Process&&) noexcept = default;
    Process& operator=(Process&&) = delete;
    ~Process();

    void* Handle() const { return process_.get(); }
    unsigned long Id() const { return id_; }
    // Whether it has ended, waiting up to timeoutMs for that.
    bool Ended(unsigned long timeoutMs = 0) const;
    // Its exit code once it has ended.
    unsigned long ExitCode() const;
    // Ends it with exit code kKilled, unless it has ended, and waits for the end.
    void Kill();

    static constexpr unsigned long kKilled = 0xDEAD;

private:
    Process(void* process, unsigned long id) : process_(process), id_(id) {}
    UniqueKernelHandle process_;
    unsigned long id_ = 0;
};

// The running program's own path.
std::wstring ThisProgram();
// The user's temporary folder, ending with a separator; empty where the
// system names none.
std::wstring TempPath();
// A path of the build as Windows sees it: a unix path becomes a Z: path.
std::wstring WindowsPath(std::wstring path);

}  // namespace opcreg::harness

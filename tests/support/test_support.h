// Fixtures shared by the tests: fresh temporary folders, scratch registry
// keys, whole-file reads and writes, and child processes.
#pragma once

#include "harness/child_process.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace opcreg::test {

// A fresh empty folder, removed with its contents when the object dies.
class TempFolder {
public:
    TempFolder();
    explicit TempFolder(const std::wstring& parent);  // inside parent, which ends with a separator
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // The folder's path, ending with a separator.
    const std::wstring& Path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + name; }
    std::vector<std::wstring> Names() const;  // of what it holds, sorted

private:
    std::wstring path_;
};

// A key under HKEY_CURRENT_USER that no other test uses (or the given one),
// deleted with its subkeys when the object dies. The key itself is not created.
class ScratchKey {
public:
    ScratchKey();
    explicit ScratchKey(std::wstring path) : path_(std::move(path)) {}
    ~ScratchKey();
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;
    const std::wstring& Path() const { return path_; }
    void Create() const;
    // Stores raw data with the given type under the created key.
    void SetValue(const std::wstring& name, unsigned long type, const void* data, std::size_t size) const;
    void SetString(const std::wstring& name, const std::wstring& text) const;  // with its NUL

private:
    std::wstring path_;
};

std::string ReadBytes(const std::wstring& path);
void WriteBytes(const std::wstring& path, const std::string& bytes);
bool Exists(const std::wstring& path);

// This test program started with the given arguments, as a child (see its
// main), or another program, through Process; one still running when the
// object dies is killed. A child that cannot start fails the test.
class ChildProcess {
public:
    explicit ChildProcess(const std::wstring& arguments);
    ChildProcess(const std::wstring& program, const std::wstring& arguments,
                 const harness::StartOptions& options = {});

    // Its exit code; a child alive after timeoutMs fails the test and is killed.
    unsigned long Wait(unsigned long timeoutMs = 60000);
    bool Running() const { return process_ && !process_->Ended(); }
    unsigned long Id() const { return process_ ? process_->Id() : 0; }
    void Kill() {
        if (process_) process_->Kill();
    }

private:
    std::optional<harness::Process> process_;
};

// Runs the children side by side and returns their exit codes.
std::vector<unsigned long> RunChildrenTogether(const std::vector<std::wstring>& argumentLines,
                                               unsigned long timeoutMs = 60000);

}  // namespace opcreg::test

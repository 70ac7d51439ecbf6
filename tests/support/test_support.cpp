/*
 * Gives tests scratch folders, registry keys and child processes, with whole-file reads and writes
 * to set up and check results. Folders and generated keys draw their names from one generator, and
 * their destructors delete whatever the test left inside. Problems are reported to the test
 * framework, not thrown. A failed ASSERT here leaves only the helper it stands in, so the calling
 * test goes on unless it checks for itself.
 */
#include "tests/support/test_support.h"

#include "platform/code_page.h"
#include "platform/win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace opcreg::test {
namespace {

// The process id separates programs running together, the tick count a later process given the
// same id, and the counter calls within one tick: 4120-93750-0, then 4120-93750-1.
std::wstring UniqueName() {
    static std::atomic<int> counter{0};
    return std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64()) + L"-" +
           std::to_wstring(counter++);
}

// The folder must end in a backslash, since names are appended to it directly. Contents go first
// because RemoveDirectoryW takes only an empty folder, and attributes are reset because
// DeleteFileW refuses a read-only file.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            // Following these two would recurse into the same folder without end, or climb into
            // its parent.
            if (name == L"." || name == L"..") continue;
            std::wstring path = folder + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path + L"\\");
            } else {
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

TempFolder::TempFolder() : TempFolder(harness::TempPath()) {}

TempFolder::TempFolder(const std::wstring& parent) : path_(parent + L"opcreg-test-" + UniqueName() + L"\\") {
    if (!::CreateDirectoryW(path_.c_str(), nullptr)) ADD_FAILURE() << "cannot create the test folder";
}

TempFolder::~TempFolder() { RemoveTree(path_); }

// A folder that cannot be searched gives the same empty list as an empty one.
std::vector<std::wstring> TempFolder::Names() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((path_ + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    // The search order depends on the file system; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

ScratchKey::ScratchKey() : path_(L"Software\\opcreg-tests\\" + UniqueName()) {}

ScratchKey::~ScratchKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()); }

void ScratchKey::Create() const {
    HKEY key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

// Opens the key without creating it, so Create must have run before.
void ScratchKey::SetValue(const std::wstring& name, unsigned long type, const void* data, std::size_t size) const {
    HKEY key;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    LSTATUS status = ::RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                                      static_cast<DWORD>(size));
    ::RegCloseKey(key);
    // Checked only after the key is closed, as a failed ASSERT returns at once.
    ASSERT_EQ(status, ERROR_SUCCESS);
}

void ScratchKey::SetString(const std::wstring& name, const std::wstring& text) const {
    // The size is in bytes and counts the closing NUL: "AB" gives (2 + 1) * 2 = 6.
    SetValue(name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

ChildProcess::ChildProcess(const std::wstring& arguments) : ChildProcess(harness::ThisProgram(), arguments) {}

ChildProcess::ChildProcess(const std::wstring& program, const std::wstring& arguments,
                           const harness::StartOptions& options)
    : process_([&] {
          unsigned long error = 0;
          std::optional<harness::Process> started = harness::Process::Start(program, arguments, options, &error);
          if (!started) ADD_FAILURE() << "cannot start " << ToUtf8(program) << ": system error " << error;
          return started;
      }()) {}

unsigned long ChildProcess::Wait(unsigned long timeoutMs) {
    // The failed start was already reported by the constructor.
    if (!process_) return harness::Process::kKilled;
    if (!process_->Ended(timeoutMs)) {
        ADD_FAILURE() << "a child did not end in time";
        process_->Kill();
    }
    return process_->ExitCode();
}

// Starts every child before waiting for the first, so that they overlap. Codes follow the order of
// the argument lines. The timeout applies to each wait in turn: three children at 10000 ms may
// take 30000.
std::vector<unsigned long> RunChildrenTogether(const std::vector<std::wstring>& argumentLines,
                                               unsigned long timeoutMs) {
    std::vector<ChildProcess> children;
    children.reserve(argumentLines.size());
    for (const std::wstring& arguments : argumentLines) children.emplace_back(arguments);
    std::vector<unsigned long> codes;
    for (auto& child : children) codes.push_back(child.Wait(timeoutMs));
    return codes;
}

}  // namespace opcreg::test

#include "platform/path_lock.h"

#include "platform/error.h"
#include "platform/file.h"
#include "platform/win.h"

#include <cstdint>
#include <cwchar>

namespace opcreg {

std::wstring PathLock::NameFor(const std::wstring& path) {
    std::wstring full = FullPath(path);
    if (!full.empty()) ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (wchar_t c : full) {
        hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
    }
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\opcreg-list-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

PathLock::PathLock(const std::wstring& path) {
    // Asking for ownership at creation spares the uncontended case a wait.
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, NameFor(path).c_str());
    if (!mutex) throw IoError(::GetLastError());
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        const DWORD wait = ::WaitForSingleObject(mutex, INFINITE);
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
            const DWORD error = wait == WAIT_FAILED ? ::GetLastError() : wait;
            ::CloseHandle(mutex);
            throw IoError(error);
        }
    }
    mutex_ = mutex;
}

PathLock::~PathLock() {
    ::ReleaseMutex(static_cast<HANDLE>(mutex_));
    ::CloseHandle(static_cast<HANDLE>(mutex_));
}

}  // namespace opcreg

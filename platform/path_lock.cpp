#include "platform/path_lock.h"

#include "platform/error.h"
#include "platform/file.h"
#include "platform/win.h"

#include <cstdint>
#include <cwchar>

namespace opcreg {

std::wstring PathLock::NameFor(const std::wstring& prefix, const std::wstring& path) {
    std::wstring full = FullPath(path);
    if (!full.empty()) ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (wchar_t c : full) {
        hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
    }
    wchar_t name[24];
    std::swprintf(name, 24, L"%016llx", static_cast<unsigned long long>(hash));
    return L"Local\\" + prefix + name;
}

PathLock::PathLock(const std::wstring& name, const std::wstring& busyMessage, unsigned long waitMs) {
    // Asking for ownership at creation spares the uncontended case a wait.
    UniqueKernelHandle mutex(::CreateMutexW(nullptr, TRUE, name.c_str()));
    if (!mutex) throw IoError(::GetLastError());
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        switch (const DWORD wait = ::WaitForSingleObject(mutex.get(), waitMs)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:
            break;
        case WAIT_TIMEOUT:
            throw IoError(WAIT_TIMEOUT, busyMessage);
        default:
            throw IoError(wait == WAIT_FAILED ? ::GetLastError() : wait);
        }
    }
    mutex_ = std::move(mutex);
}

PathLock::~PathLock() { ::ReleaseMutex(mutex_.get()); }

}  // namespace opcreg

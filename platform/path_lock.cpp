#include "platform/path_lock.h"

#include "platform/error.h"
#include "platform/numbers.h"
#include "platform/win.h"

#include <cstdint>

namespace opcreg {
namespace {

// The absolute form of path, as the system resolves it.
std::wstring FullPath(const std::wstring& path) {
    DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(n);
    return full;
}

}  // namespace

std::wstring PathLock::NameFor(const std::wstring& prefix, const std::wstring& path) {
    std::wstring full = FullPath(path);
    if (!full.empty()) ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (wchar_t c : full) {
        hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
    }
    return L"Local\\" + prefix + Hexadecimal(hash, 16);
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
        case IoError::kTimedOut:
            throw IoError(IoError::kTimedOut, busyMessage);
        default:
            throw IoError(wait == WAIT_FAILED ? ::GetLastError() : wait);
        }
    }
    mutex_ = std::move(mutex);
}

PathLock::~PathLock() { ::ReleaseMutex(mutex_.get()); }

}  // namespace opcreg

#include "platform/path_lock.h"

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/numbers.h"
#include "platform/win.h"

#include <cstdint>

namespace opcreg {

std::wstring PathLock::NameForFolder(const std::wstring& prefix, const std::wstring& folder) {
    // Opened for its identity alone, sharing everything: nothing else that
    // uses the folder is held up by the look.
    UniqueFile handle(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle || !::GetFileInformationByHandle(handle.get(), &info)) {
        const DWORD error = ::GetLastError();
        // A folder that is not there: what the system says of a path in it.
        throw IoError(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
    }
    return L"Local\\" + prefix + Hexadecimal(info.dwVolumeSerialNumber, 8) + L"-" +
           Hexadecimal((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, 16);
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

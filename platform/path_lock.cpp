#include "platform/path_lock.h"

#include "platform/error.h"
#include "platform/file_place.h"
#include "platform/numbers.h"
#include "platform/win.h"

#include <cstdint>

namespace opcreg {

std::wstring PathLock::NameForFolder(const std::wstring& prefix, const std::wstring& folder) {
    FileIdentity identity;
    if (const unsigned long error = Identify(folder, identity))
        // A folder that is not there: what the system says of a path in it.
        throw IoError(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
    return L"Local\\" + prefix + Hexadecimal(identity.volume, 8) + L"-" + Hexadecimal(identity.index, 16);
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

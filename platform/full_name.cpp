/*
 * Resolves a path through an open handle to its final DOS name; returns 0, or the system's error
 * with name untouched.
 */
#include "platform/file_place.h"

#include "platform/handle.h"
#include "platform/win.h"

// Apart from the rest of file_place: only a program that keeps records asks it.
namespace opcreg {

unsigned long FullName(const std::wstring& path, std::wstring& name) {
    // Backup semantics lets a folder be opened too.
    UniqueFile handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return ::GetLastError();
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetFinalPathNameByHandleW(handle.get(), full.data(), static_cast<DWORD>(full.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (!size) return ::GetLastError();
        // When the buffer is too small, size is the length needed, terminator included.
        const bool whole = size < full.size();
        full.resize(size);
        if (whole) break;
    }
    // UNC first, since the shorter prefix matches it too: \\?\UNC\srv\a becomes \\srv\a.
    if (full.starts_with(L"\\\\?\\UNC\\"))
        full.replace(0, 8, L"\\\\");
    else if (full.starts_with(L"\\\\?\\"))
        full.erase(0, 4);
    name = std::move(full);
    return 0;
}

}  // namespace opcreg

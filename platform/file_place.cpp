#include "platform/file_place.h"

#include "platform/handle.h"
#include "platform/win.h"

namespace opcreg {

unsigned long Identify(const std::wstring& path, FileIdentity& identity) {
    UniqueFile handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle || !::GetFileInformationByHandle(handle.get(), &info)) return ::GetLastError();
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    identity.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return 0;
}

bool FilePlace::operator==(const FilePlace& other) const {
    return at == other.at && ::CompareStringOrdinal(name.data(), static_cast<int>(name.size()), other.name.data(),
                                                    static_cast<int>(other.name.size()), TRUE) == CSTR_EQUAL;
}

std::optional<FilePlace> PlaceOf(const std::wstring& path) {
    FilePlace place;
    const unsigned long error = Identify(path, place.at);
    if (!error) return place;
    if (error != ERROR_FILE_NOT_FOUND) return std::nullopt;
    // The name as the system would make it: the full path drops what the
    // system drops (trailing dots and spaces), except after a \\?\ prefix.
    std::wstring full(::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
    if (full.empty()) return std::nullopt;
    full.resize(::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
    const std::size_t name = full.find_last_of(L"\\/");
    if (name == std::wstring::npos || Identify(full.substr(0, name + 1), place.at)) return std::nullopt;
    place.name = full.substr(name + 1);
    return place;
}

}  // namespace opcreg

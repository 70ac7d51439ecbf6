// The installed server, as this user's registry names it: the key and value
// that hold its folder. The key is only ever read. And the list a tool's path
// argument names, or the installed server's.
#pragma once

#include "registration/object_list.h"

#include <optional>
#include <string>

namespace opcreg {

inline constexpr wchar_t kServerKey[] = L"Software\\Korvel\\OPC\\KORVEL_OPC_DA2.1\\DfPath";
inline constexpr wchar_t kServerPathValue[] = L"Path";

// The server folder named by serverKey (under HKEY_CURRENT_USER), exactly as
// the program uses it: a prefix for the list's file name. Nothing when the
// server is not installed: the key cannot be opened for reading, or "Path" is
// missing or empty. A "Path" of another type throws the registry's Error.
std::optional<std::wstring> ServerFolder(const std::wstring& serverKey = kServerKey);

struct FoundList {
    ListFiles files;
    // The list is in a server folder, where a missing list is an empty one.
    bool missingIsEmpty = false;
};

// The list path names: in a server folder where path is an existing folder
// (a separator is put after it where it has none), else the list file path
// itself. Without a path, the installed server's list, its folder used as a
// plain prefix as opcreg.exe uses it; nothing when the server is not
// installed. Throws as ServerFolder.
std::optional<FoundList> LocateList(const std::optional<std::wstring>& path,
                                    const std::wstring& serverKey = kServerKey);

}  // namespace opcreg

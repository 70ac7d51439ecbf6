// The installed server, as this user's registry names it: the key and value
// that hold its folder. The key is only ever read.
#pragma once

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

}  // namespace opcreg

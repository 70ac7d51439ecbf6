// The program's one action: registers an object with the installed server,
// or removes it, as the command line says, and leaves a one-line status text.
//
// Arguments: title, key, mode. Mode "d" (exactly) removes every entry with
// key; anything else adds the object unless key is listed. With any other
// number of arguments nothing is done and the status text stays as it is.
// Otherwise the status text becomes "title | key" and, on success, gains a
// suffix: ": З" added, ": У" already listed, ": Д" removed.
//
// The server folder is the "Path" value of the server key under
// HKEY_CURRENT_USER. A key that cannot be opened for reading, or a missing or
// empty "Path", means the server is not installed: serverMissing is called
// and nothing else is done. Every other failure (a registry value of the
// wrong type, an I/O error of the list) is thrown, with the status text as
// far as it got.
#pragma once

#include "platform/property.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace opcreg {

inline constexpr wchar_t kServerKey[] = L"Software\\Korvel\\OPC\\KORVEL_OPC_DA2.1\\DfPath";
inline constexpr wchar_t kServerPathValue[] = L"Path";
inline constexpr wchar_t kServerMissingMessage[] =
    L"ОШИБКА: Предварительно необходимо установить приложение OPC СЕРВЕР!!!!";

// The server folder named by serverKey (under HKEY_CURRENT_USER), exactly as
// the command uses it: a prefix for the list's file name. Nothing when the
// server is not installed: the key cannot be opened for reading, or "Path" is
// missing or empty. A "Path" of another type throws the registry's Error.
std::optional<std::wstring> ServerFolder(const std::wstring& serverKey);

void InstallCommand(const std::vector<std::wstring>& args, const std::wstring& serverKey,
                    StringProperty& statusLine, const std::function<void()>& serverMissing);

// The command as the program runs it: its own arguments and the real server
// key; a missing server is told with kServerMissingMessage, then the program
// ends by the orderly halt.
void RunInstallCommand(StringProperty& statusLine);

}  // namespace opcreg

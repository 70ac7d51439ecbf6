// The program's one action: registers an object with the installed server,
// or removes it, as the command line says, and tells its status text.
//
// Arguments: title, key, mode. Mode "d" (exactly) removes every entry with
// key; anything else adds the object unless key is listed. With any other
// number of arguments nothing is done and no status text is told.
// Otherwise the status text becomes "title | key" and, on success, gains a
// suffix: ": З" added, ": У" already listed, ": Д" removed. status hears each
// text as it is set, so a failure leaves it as far as it got.
//
// The server folder is the "Path" value of the server key under
// HKEY_CURRENT_USER (registration/server.h). A server that is not installed
// calls serverMissing, and nothing else is done. Every other failure (a
// registry value of the wrong type, an I/O error of the list) is thrown.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace opcreg {

void InstallCommand(const std::vector<std::wstring>& args, const std::wstring& serverKey,
                    const std::function<void(const std::wstring&)>& status, const std::function<void()>& serverMissing);

}  // namespace opcreg

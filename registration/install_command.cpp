#include "registration/install_command.h"

#include "platform/dialogs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "registration/object_list.h"

namespace opcreg {

std::optional<std::wstring> ServerFolder(const std::wstring& serverKey) {
    TRegistry registry;
    if (!registry.OpenKeyReadOnly(serverKey)) return std::nullopt;
    std::wstring folder = registry.ReadString(kServerPathValue);
    registry.CloseKey();
    // An empty folder would put the list wherever the current directory is.
    if (folder.empty()) return std::nullopt;
    return folder;
}

void InstallCommand(const std::vector<std::wstring>& args, const std::wstring& serverKey,
                    StringProperty& statusLine, const std::function<void()>& serverMissing) {
    if (args.size() != 3) return;
    const std::wstring& title = args[0];
    const std::wstring& key = args[1];
    const bool remove = args[2] == L"d";

    statusLine = title + L" | " + key;
    const std::optional<std::wstring> folder = ServerFolder(serverKey);
    if (!folder) {
        serverMissing();
        return;
    }
    if (remove) {
        RemoveEntries(*folder, key);
        statusLine += L": Д";
    } else {
        AddEntry(*folder, title, key,
                 [&](AddOutcome outcome) { statusLine += outcome == AddOutcome::Added ? L": З" : L": У"; });
    }
}

void RunInstallCommand(StringProperty& statusLine) {
    InstallCommand(ProgramArguments(), kServerKey, statusLine, [] {
        ShowMessage(kServerMissingMessage);
        Halt();
    });
}

}  // namespace opcreg

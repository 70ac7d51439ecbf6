/*
 * Turns the three arguments into one call on the object list, either RemoveEntries or AddEntry, in
 * the folder that ServerFolder finds, and reports through the status callback before and after it.
 */
#include "registration/install_command.h"

#include "registration/object_list.h"
#include "registration/server.h"

namespace opcreg {

void InstallCommand(const std::vector<std::wstring>& args, const std::wstring& serverKey,
                    const std::function<void(const std::wstring&)>& status, const std::function<void()>& serverMissing) {
    if (args.size() != 3) return;
    const std::wstring& title = args[0];
    const std::wstring& key = args[1];
    const bool remove = args[2] == L"d";

    const std::wstring base = title + L" | " + key;
    // Told before the server is looked up, so the text stands even when serverMissing is called.
    status(base);
    const std::optional<std::wstring> folder = ServerFolder(serverKey);
    if (!folder) {
        serverMissing();
        return;
    }
    if (remove) {
        RemoveEntries(*folder, key);
        status(base + L": Д");
    } else {
        AddEntry(*folder, title, key,
                 [&](AddOutcome outcome) { status(base + (outcome == AddOutcome::Added ? L": З" : L": У")); });
    }
}

}  // namespace opcreg

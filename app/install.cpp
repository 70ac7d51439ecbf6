/*
 * Runs the install command, writing its status texts to the caller's property as they come.
 */
#include "app/install.h"

#include "platform/process.h"
#include "registration/install_command.h"
#include "registration/server.h"
#include "ui/dialogs.h"
#include "ui/halt.h"

namespace opcreg {

void RunInstallCommand(StringProperty& statusLine) {
    InstallCommand(
        ProgramArguments(), kServerKey, [&](const std::wstring& text) { statusLine = text; },
        [] {
            // The message must come first, since Halt ends the program.
            ShowMessage(kServerMissingMessage);
            Halt();
        });
}

}  // namespace opcreg

#include "registration/server.h"

#include "platform/registry.h"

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

}  // namespace opcreg

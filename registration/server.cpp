/*
 * Finds the list files a tool is to work on: LocateList takes them from the given path or, without
 * one, from the folder ServerFolder reads in the registry, and answers nullopt where the server is
 * not installed.
 */
#include "registration/server.h"

#include "platform/file.h"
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

std::optional<FoundList> LocateList(const std::optional<std::wstring>& path, const std::wstring& serverKey) {
    if (!path) {
        const std::optional<std::wstring> folder = ServerFolder(serverKey);
        if (!folder) return std::nullopt;
        return FoundList{ListFiles::InFolder(*folder), true};
    }
    if (!IsFolder(*path)) return FoundList{ListFiles::Beside(*path), false};
    // InFolder is given a plain prefix: C:\srv without its separator would name C:\srvprop.izs.
    const bool separated = path->back() == L'\\' || path->back() == L'/';
    return FoundList{ListFiles::InFolder(separated ? *path : *path + L"\\"), true};
}

}  // namespace opcreg

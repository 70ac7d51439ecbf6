#include "platform/registry.h"

#include "platform/error.h"
#include "platform/win.h"

#include <cstring>
#include <vector>

namespace opcreg {

bool TRegistry::OpenKeyReadOnly(const std::wstring& key) {
    CloseKey();
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    key_.reset(opened);
    return true;
}

std::wstring TRegistry::ReadString(const std::wstring& name) {
    HKEY key = static_cast<HKEY>(key_.get());
    DWORD size = 0;
    if (::RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};
    std::vector<BYTE> data(size);
    DWORD type = REG_NONE;
    if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        throw Error(L"Failed to get data for '" + name + L"'");
    if (size == 0) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) throw Error(L"Invalid data type for '" + name + L"'");
    // An odd last byte completes no character.
    std::wstring text(size / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    if (auto nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    return text;
}

}  // namespace opcreg

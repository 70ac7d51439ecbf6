#include "platform/registry.h"

#include "platform/error.h"
#include "platform/win.h"

#include <cstring>
#include <vector>

namespace opcreg {
namespace {

// The registry's functions, bound on first use from the system's own copy of
// their library: a run that never reads the registry (a console call given
// its list) never loads it, which under some systems costs more than the
// call's own work.
struct RegistryFunctions {
    decltype(&::RegOpenKeyExW) open = nullptr;
    decltype(&::RegQueryValueExW) query = nullptr;
    decltype(&::RegCloseKey) close = nullptr;
};

template <class Function>
void Bind(HMODULE library, const char* name, Function& function) {
    // Through a pointer to a function of no arguments, which any function
    // pointer may be cast to and from.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
}

// Bound once, by the thread that reads the registry (the programs have one).
RegistryFunctions g_registry;
bool g_bound = false;

const RegistryFunctions& Registry() {
    if (!g_bound) {
        g_bound = true;
        wchar_t system[MAX_PATH];
        const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
        const HMODULE library =
            length && length < MAX_PATH ? ::LoadLibraryW((std::wstring(system, length) + L"\\advapi32.dll").c_str())
                                        : nullptr;
        if (library) {
            Bind(library, "RegOpenKeyExW", g_registry.open);
            Bind(library, "RegQueryValueExW", g_registry.query);
            Bind(library, "RegCloseKey", g_registry.close);
        }
    }
    if (!g_registry.open || !g_registry.query || !g_registry.close)
        throw Error(L"The registry cannot be read: advapi32.dll could not be loaded");
    return g_registry;
}

}  // namespace

void RegKeyTraits::Close(Type h) noexcept {
    // A key is open only where the functions were bound.
    Registry().close(static_cast<HKEY>(h));
}

bool TRegistry::OpenKeyReadOnly(const std::wstring& key) {
    CloseKey();
    HKEY opened = nullptr;
    if (Registry().open(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    key_.reset(opened);
    return true;
}

std::wstring TRegistry::ReadString(const std::wstring& name) {
    HKEY key = static_cast<HKEY>(key_.get());
    DWORD size = 0;
    if (Registry().query(key, name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};
    std::vector<BYTE> data(size);
    DWORD type = REG_NONE;
    if (Registry().query(key, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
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

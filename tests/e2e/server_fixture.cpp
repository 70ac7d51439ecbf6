#include "server_fixture.h"

#include <algorithm>

namespace e2e {
namespace {

std::wstring Widen(const char* text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
    return wide;
}

}  // namespace

std::wstring ProgramPath() {
    std::wstring path = Widen(OPCREG_EXE);
    if (!path.empty() && path.front() == L'/') {
        std::replace(path.begin(), path.end(), L'/', L'\\');
        path = L"Z:" + path;
    }
    return path;
}

std::string Record(std::string_view title, std::string_view key) {
    std::string entry(112, '\0');
    entry[0] = static_cast<char>(title.size());
    entry.replace(1, title.size(), title);
    entry[78] = static_cast<char>(key.size());
    entry.replace(79, key.size(), key);
    return entry;
}

void ServerFixture::SetUp() {
    // The list's bytes below are written for the Cyrillic code page.
    ASSERT_EQ(::GetACP(), 1251u) << "run the end-to-end tests with LC_ALL=ru_RU.UTF-8";
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kServerKey);
    // A screen density left behind by an interrupted run.
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels");
}

void ServerFixture::TearDown() { ::RegDeleteTreeW(HKEY_CURRENT_USER, kServerKey); }

void ServerFixture::CreateServerKey() {
    HKEY key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kServerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

void ServerFixture::SetServerValue(unsigned long type, const void* data, std::size_t size) {
    HKEY key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kServerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr),
              ERROR_SUCCESS);
    const LSTATUS status =
        ::RegSetValueExW(key, L"Path", 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
    ::RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS);
}

void ServerFixture::SetServerPath(const std::wstring& path) {
    SetServerValue(REG_SZ, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
}

void ServerFixture::InstallServer() { SetServerPath(server_.Path()); }

Observation ServerFixture::RunProgram(RunOptions options) const {
    options.program = ProgramPath();
    options.currentDirectory = work_.Path();
    return opcreg::probe::Run(options);
}

}  // namespace e2e

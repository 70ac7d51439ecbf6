#include "server_fixture.h"

namespace e2e {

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
    // A server key or screen density left behind by an interrupted run.
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kServerKey);
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels");
}

void ServerFixture::SetServerValue(unsigned long type, const void* data, std::size_t size) {
    serverKey_.Create();
    serverKey_.SetValue(L"Path", type, data, size);
}

void ServerFixture::SetServerPath(const std::wstring& path) {
    serverKey_.Create();
    serverKey_.SetString(L"Path", path);
}

void ServerFixture::InstallServer() { SetServerPath(server_.Path()); }

Observation ServerFixture::RunProgram(RunOptions options) const {
    options.program = ProgramPath();
    options.currentDirectory = work_.Path();
    return opcreg::probe::Run(options);
}

}  // namespace e2e

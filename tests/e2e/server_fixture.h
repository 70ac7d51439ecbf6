// What every end-to-end test stands on: a fresh server folder named by the
// real server key of the current user, a separate folder for the program's
// current directory, and reading back what ended up on disk.
#pragma once

#include "tests/support/test_support.h"
#include "tools/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace e2e {

using namespace opcreg::probe;

inline constexpr wchar_t kServerKey[] = L"Software\\Korvel\\OPC\\KORVEL_OPC_DA2.1\\DfPath";
inline constexpr wchar_t kListName[] = L"prop.izs";

// A path of the build as Windows sees it (a unix path made a Z: path).
std::wstring WindowsPath(std::wstring path);
// The program under test, so seen.
std::wstring ProgramPath();

// One 112-byte list entry: length-prefixed title (77 bytes) and key (33
// bytes), both already in the list's code page, unused bytes zero.
std::string Record(std::string_view title, std::string_view key);

// Starts every test with the server key absent and removes it afterwards, so
// a test installs exactly the server it needs.
class ServerFixture : public testing::Test {
protected:
    void SetUp() override;

    // The key with "Path" naming the server folder, as an installer leaves it.
    void InstallServer();
    void CreateServerKey() { serverKey_.Create(); }
    void SetServerValue(unsigned long type, const void* data, std::size_t size);
    void SetServerPath(const std::wstring& path);  // REG_SZ with its NUL
    void SetEmptyPath() { SetServerPath(L""); }
    void SetNumericPath() {
        const unsigned long one = 1;
        SetServerValue(REG_DWORD, &one, sizeof one);
    }

    std::wstring ListPath() const { return server_ / kListName; }
    bool ListExists() const { return opcreg::test::Exists(ListPath()); }
    std::string ReadList() const { return opcreg::test::ReadBytes(ListPath()); }
    void WriteList(const std::string& bytes) const { opcreg::test::WriteBytes(ListPath(), bytes); }

    // Runs the program with the work folder as its current directory.
    Observation RunProgram(RunOptions options) const;

    opcreg::test::ScratchKey serverKey_{kServerKey};
    opcreg::test::TempFolder server_;
    opcreg::test::TempFolder work_;
};

}  // namespace e2e

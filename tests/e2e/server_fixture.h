// What every end-to-end test stands on: a fresh server folder named by the
// real server key of the current user, a separate folder for the program's
// current directory, and reading back what ended up on disk.
#pragma once

#include "tests/support/test_support.h"
#include "harness/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace e2e {

using namespace opcreg::probe;

// Written here again on purpose, as an independent check of the program's own.
inline constexpr wchar_t kServerKey[] = L"Software\\Korvel\\OPC\\KORVEL_OPC_DA2.1\\DfPath";
inline constexpr wchar_t kListName[] = L"prop.izs";

// The programs under test, as Windows sees their paths.
inline std::wstring ProgramPath() { return opcreg::harness::WindowsPath(OPCREG_EXE); }
inline std::wstring OpclistPath() { return opcreg::harness::WindowsPath(OPCLIST_EXE); }

// One 112-byte list entry: length-prefixed title (77 bytes) and key (33
// bytes), both already in the list's code page, unused bytes zero. The test's
// own writer on purpose, as an independent check of the program's.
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

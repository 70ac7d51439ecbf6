// What every end-to-end test stands on: a fresh server folder named by the
// real server key of the current user, a separate folder for the program's
// current directory, and reading back what ended up on disk.
#pragma once

#include "tools/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace e2e {

using namespace opcreg::probe;

// The program under test as Windows sees it (a unix path made a Z: path).
std::wstring ProgramPath();

inline constexpr wchar_t kServerKey[] = L"Software\\Korvel\\OPC\\KORVEL_OPC_DA2.1\\DfPath";
inline constexpr wchar_t kListName[] = L"prop.izs";

// A fresh empty folder (path ending with a separator), removed with its
// contents when the object dies.
class TempFolder {
public:
    explicit TempFolder(const wchar_t* label);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& Path() const { return path_; }
    std::vector<std::wstring> Names() const;  // sorted, without "." and ".."

private:
    std::wstring path_;
};

// One 112-byte list entry: length-prefixed title (77 bytes) and key (33
// bytes), both already in the list's code page, unused bytes zero.
std::string Record(std::string_view title, std::string_view key);

// Starts every test with the server key absent and removes it afterwards, so
// a test installs exactly the server it needs.
class ServerFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The key with "Path" naming the server folder, as an installer leaves it.
    void InstallServer();
    void CreateServerKey();
    void SetServerValue(unsigned long type, const void* data, std::size_t size);
    void SetServerPath(const std::wstring& path);  // REG_SZ with its NUL
    void SetEmptyPath() { SetServerPath(L""); }
    void SetNumericPath() {
        const unsigned long one = 1;
        SetServerValue(REG_DWORD, &one, sizeof one);
    }

    std::wstring ListPath() const { return server_.Path() + kListName; }
    bool ListExists() const;
    std::string ReadList() const;
    void WriteList(const std::string& bytes) const;

    // Runs the program with the work folder as its current directory.
    Observation RunProgram(RunOptions options) const;

    TempFolder server_{L"server"};
    TempFolder work_{L"cwd"};
};

}  // namespace e2e

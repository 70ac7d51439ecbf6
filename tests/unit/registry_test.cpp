/*
 * Runs TRegistry against real keys under HKEY_CURRENT_USER, to pin down which keys it opens and
 * what it makes of the raw bytes stored in a value. A ScratchKey supplies the path, and the key is
 * there only after Create(). The reading tests then open it through a fresh TRegistry, asserting
 * success first because ReadString works on the opened key. Table-driven cases get a new key each,
 * so no value carries over from one case to the next.
 */
#include "platform/error.h"
#include "platform/registry.h"
#include "platform/win.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <aclapi.h>

namespace opcreg {
namespace {

using test::ScratchKey;

TEST(Registry, OpensOnlyExistingKeysAndNeverCreatesThem) {
    ScratchKey key;
    TRegistry registry;
    EXPECT_FALSE(registry.OpenKeyReadOnly(key.Path()));
    HKEY probe;
    // Asks Windows directly, since a failed open that had created the key on the way would also
    // have returned false above.
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, key.Path().c_str(), 0, KEY_READ, &probe), ERROR_FILE_NOT_FOUND);
    key.Create();
    EXPECT_TRUE(registry.OpenKeyReadOnly(key.Path()));
}

struct ValueCase {
    const char* what;
    DWORD type;
    // Need not be a whole number of wchar_t, nor end in a NUL.
    std::string data;  // raw bytes as stored
    const wchar_t* expected;
};

std::string Utf16Bytes(std::wstring_view text) {
    // The view's length counts, not a terminator, so embedded and final NULs are kept: 8
    // characters become 16 bytes.
    return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)};
}

TEST(Registry, ReadsStringValuesAsStored) {
    const ValueCase cases[] = {
        {"string with its NUL", REG_SZ, Utf16Bytes(std::wstring_view(L"C:\\srv\\\0", 8)), L"C:\\srv\\"},
        {"string without a NUL", REG_SZ, Utf16Bytes(L"C:\\srv\\"), L"C:\\srv\\"},
        {"text after a NUL is not read", REG_SZ, Utf16Bytes(std::wstring_view(L"C:\\a\\\0junk\0", 11)), L"C:\\a\\"},
        {"expandable string is not expanded", REG_EXPAND_SZ, Utf16Bytes(std::wstring_view(L"%TEMP%\\srv\\\0", 12)),
         L"%TEMP%\\srv\\"},
        {"odd last byte completes no character", REG_SZ, Utf16Bytes(L"ab") + 'c', L"ab"},
        {"empty string data", REG_SZ, std::string(), L""},
        {"a NUL alone", REG_SZ, Utf16Bytes(std::wstring_view(L"\0", 1)), L""},
        {"another type with empty data", REG_DWORD, std::string(), L""},
        {"binary with empty data", REG_BINARY, std::string(), L""},
    };
    for (const ValueCase& c : cases) {
        ScratchKey key;
        key.Create();
        key.SetValue(L"Path", c.type, c.data.data(), c.data.size());
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKeyReadOnly(key.Path()));
        EXPECT_EQ(registry.ReadString(L"Path"), c.expected) << c.what;
    }
}

TEST(Registry, MissingValueReadsEmpty) {
    ScratchKey key;
    key.Create();
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(key.Path()));
    EXPECT_EQ(registry.ReadString(L"Path"), L"");
}

TEST(Registry, OtherTypesWithDataAreRejectedNamingTheValue) {
    const DWORD number = 7;
    const std::string binary = "\x01\x02";
    // The length 5 is given because a plain literal would end at its first NUL; this stores both
    // strings and the closing empty one, 10 bytes.
    const std::string multi = Utf16Bytes(std::wstring_view(L"a\0b\0\0", 5));
    const std::pair<DWORD, std::string> cases[] = {
        {REG_DWORD, std::string(reinterpret_cast<const char*>(&number), sizeof number)},
        {REG_BINARY, binary},
        {REG_MULTI_SZ, multi},
    };
    for (const auto& [type, data] : cases) {
        ScratchKey key;
        key.Create();
        key.SetValue(L"Path", type, data.data(), data.size());
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKeyReadOnly(key.Path()));
        try {
            registry.ReadString(L"Path");
            // Non-fatal, so the remaining types are still tried.
            ADD_FAILURE() << "type " << type << " was read as a string";
        } catch (const Error& e) {
            EXPECT_EQ(e.Message(), L"Invalid data type for 'Path'");
        }
    }
}

// A user who may read the server key but not change it still has the server.
TEST(Registry, OpensAKeyThatMayOnlyBeRead) {
    ScratchKey key;
    key.Create();
    HKEY handle;
    // WRITE_DAC is what lets this handle replace the key's DACL below.
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, key.Path().c_str(), 0, WRITE_DAC | KEY_READ, &handle), ERROR_SUCCESS);
    // A protected DACL that lets everyone read the key and nothing more.
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = KEY_READ;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = const_cast<wchar_t*>(L"EVERYONE");
    PACL acl = nullptr;
    ASSERT_EQ(::SetEntriesInAclW(1, &access, nullptr, &acl), ERROR_SUCCESS);
    // The result is kept rather than asserted here, because a failing ASSERT returns at once and
    // would skip freeing the ACL and closing the handle. The protected flag keeps entries
    // inherited from the parent key from granting more than reading.
    DWORD status = ::SetSecurityInfo(handle, SE_REGISTRY_KEY,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, acl, nullptr);
    ::LocalFree(acl);
    ::RegCloseKey(handle);
    ASSERT_EQ(status, ERROR_SUCCESS);
    HKEY all;
    // Without this check the test would prove nothing: had the DACL not taken effect, an open that
    // asks for write access would succeed below as well.
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, key.Path().c_str(), 0, KEY_ALL_ACCESS, &all), ERROR_ACCESS_DENIED)
        << "the system did not restrict the key";

    TRegistry registry;
    EXPECT_TRUE(registry.OpenKeyReadOnly(key.Path()));
}

}  // namespace
}  // namespace opcreg

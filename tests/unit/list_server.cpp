#include "tests/unit/list_server.h"

#include "platform/code_page.h"
#include "platform/win.h"
#include "registration/object_entry.h"

#include <gtest/gtest.h>

namespace opcreg::test {
namespace {

constexpr const wchar_t* kRequestNames[] = {L"append", L"fragment", L"cut", L"append-hold", L"quit"};

std::wstring EventName(const std::wstring& token, const std::wstring& what) {
    return L"Local\\opcreg-test-server-" + token + L"-" + what;
}

std::wstring NewToken() {
    static int counter = 0;
    return std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

UniqueFile OpenAsServer(const std::wstring& list) {
    return UniqueFile(::CreateFileW(list.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool WriteAtEnd(HANDLE file, const void* data, DWORD size) {
    LARGE_INTEGER end{};
    DWORD written = 0;
    return ::SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END) &&
           ::WriteFile(file, data, size, &written, nullptr) && written == size;
}

}  // namespace

ListServer::ListServer(const std::wstring& list, const std::string& key)
    : child_([&] {
          const std::wstring token = NewToken();
          for (const wchar_t* name : kRequestNames)
              requests_.emplace_back(::CreateEventW(nullptr, FALSE, FALSE, EventName(token, name).c_str()));
          done_.reset(::CreateEventW(nullptr, FALSE, FALSE, EventName(token, L"done").c_str()));
          return L"--child serve \"" + list + L"\" " + std::wstring(key.begin(), key.end()) + L" " + token;
      }()) {}

ListServer::~ListServer() {
    ::SetEvent(requests_[kQuit].get());
    EXPECT_EQ(child_.Wait(10000), 0u) << "the server failed a request";
}

void ListServer::Ask(Request request) {
    ::SetEvent(requests_[request].get());
    ASSERT_EQ(::WaitForSingleObject(done_.get(), 10000), WAIT_OBJECT_0) << "the server did not answer";
}

void ListServer::Append() { Ask(kAppend); }
void ListServer::AppendFragment() { Ask(kFragment); }
void ListServer::CutToTenEntries() { Ask(kCut); }
void ListServer::AppendAndHold() { Ask(kAppendAndHold); }

int ServeList(const std::wstring& list, const std::wstring& key, const std::wstring& token) {
    std::vector<UniqueKernelHandle> owned;
    std::vector<HANDLE> requests;
    for (const wchar_t* name : kRequestNames) {
        owned.emplace_back(::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, EventName(token, name).c_str()));
        requests.push_back(owned.back().get());
    }
    UniqueKernelHandle done(::OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(token, L"done").c_str()));
    if (!done) return 10;
    const ObjectEntry entry = ObjectEntry::Make("server", EncodeAnsi(key, ObjectEntry::kKeyCapacity));
    int failures = 0;
    for (;;) {
        const DWORD which = ::WaitForMultipleObjects(static_cast<DWORD>(requests.size()), requests.data(), FALSE, 60000);
        if (which == WAIT_OBJECT_0 + 4) return failures;  // quit
        if (which >= WAIT_OBJECT_0 + 4) return 11;
        UniqueFile file = OpenAsServer(list);
        bool ok = static_cast<bool>(file);
        switch (which - WAIT_OBJECT_0) {
        case 0:
        case 3:
            ok = ok && WriteAtEnd(file.get(), &entry, sizeof entry);
            break;
        case 1:
            ok = ok && WriteAtEnd(file.get(), &entry, 50);
            break;
        case 2: {
            FILE_END_OF_FILE_INFO end{};
            end.EndOfFile.QuadPart = 10 * kEntrySize;
            ok = ok && ::SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &end, sizeof end);
            break;
        }
        }
        failures += ok ? 0 : 1;
        ::SetEvent(done.get());
        if (which - WAIT_OBJECT_0 == 3) ::Sleep(300);
    }
}

ListPoller::ListPoller(const std::wstring& list)
    : child_([&] {
          const std::wstring token = NewToken();
          UniqueKernelHandle polling(::CreateEventW(nullptr, TRUE, FALSE, EventName(token, L"polling").c_str()));
          ChildProcess child(L"--child poll \"" + list + L"\" " + token);
          EXPECT_EQ(::WaitForSingleObject(polling.get(), 10000), WAIT_OBJECT_0) << "the poller never polled";
          return child;
      }()) {}

int PollList(const std::wstring& list, const std::wstring& token) {
    UniqueKernelHandle polling(::OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(token, L"polling").c_str()));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        UniqueFile file(::CreateFileW(list.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD got = 0;
        while (file && ::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got) {
        }
        file.reset();
        if (polling) ::SetEvent(polling.get());
    }
}

}  // namespace opcreg::test

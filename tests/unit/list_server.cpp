/*
 * Child processes that write or read a list at moments the tests choose, beside the operations
 * under test. ListServer creates named events, then starts a child that runs ServeList and opens
 * the same events by a shared token. A request sets its event and waits for "done"; the child does
 * the file work and answers, in some cases halfway through or with the list still open. ListPoller
 * starts a child that runs PollList, which reads the list over and over until it is killed.
 */
#include "tests/unit/list_server.h"

#include "platform/code_page.h"
#include "platform/win.h"
#include "registration/object_entry.h"

#include <gtest/gtest.h>

#include <iterator>

namespace opcreg::test {
namespace {

// Parent and child both go through this array in order, so an index means the same request on
// either side. The names need only differ from each other, and there must be one for each request
// number.
constexpr const wchar_t* kRequestNames[] = {
    L"append",           L"fragment",        L"first-piece",           L"second-piece",
    L"second-piece-in-place", L"find-end",  L"first-piece-at-found-end", L"pieces-apart",
    L"pieces-apart-in-place", L"overwrite-last", L"cut",               L"delete",
    L"append-hold",      L"append-hold-longer", L"hold",               L"bytes-without-end",
    L"quit"};
static_assert(std::size(kRequestNames) == ListServer::kRequests);

std::wstring EventName(const std::wstring& token, const std::wstring& what) {
    return L"Local\\opcreg-test-server-" + token + L"-" + what;
}

// The process id keeps test programs running at once apart, the counter the servers within one:
// the second token of process 4321 is 4321-2.
std::wstring NewToken() {
    static int counter = 0;
    return std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

// Delete access is not shared, so while this handle is open others can read and write the list but
// not delete or replace it. A missing list fails the request and is not created.
UniqueFile OpenAsServer(const std::wstring& list) {
    return UniqueFile(::CreateFileW(list.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool SetEnd(HANDLE file, std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
}

// Answers where the bytes went in at, through at.
bool WriteAtEnd(HANDLE file, const void* data, DWORD size, std::uint64_t* at = nullptr) {
    LARGE_INTEGER end{};
    DWORD written = 0;
    // Seeking and writing are two steps, not an atomic append: the bytes go where the end was at
    // the seek.
    const bool ok = ::SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END) &&
                    ::WriteFile(file, data, size, &written, nullptr) && written == size;
    if (at) *at = static_cast<std::uint64_t>(end.QuadPart);
    return ok;
}

bool WriteAt(HANDLE file, std::uint64_t offset, const void* data, DWORD size) {
    // On a handle opened for synchronous work, the OVERLAPPED only supplies the position, so the
    // write ignores where the file pointer stands.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    return ::WriteFile(file, data, size, &written, &at) && written == size;
}

}  // namespace

ListServer::ListServer(const std::wstring& list, const std::string& key, unsigned long pieceGapMs)
    : child_([&] {
          // Runs while child_ is being initialized, so that the events exist before the child
          // looks for them. It fills requests_ and done_, which therefore have to be declared
          // ahead of child_.
          const std::wstring token = NewToken();
          for (const wchar_t* name : kRequestNames)
              requests_.emplace_back(::CreateEventW(nullptr, FALSE, FALSE, EventName(token, name).c_str()));
          done_.reset(::CreateEventW(nullptr, FALSE, FALSE, EventName(token, L"done").c_str()));
          // The key is widened byte by byte and passed without quotes, so it must be plain ASCII
          // without blanks.
          return L"--child serve \"" + list + L"\" " + std::wstring(key.begin(), key.end()) + L" " + token + L" " +
                 std::to_wstring(pieceGapMs);
      }()) {}

// Quit does not go through Ask, because the child exits without setting "done". Exit code 0 means
// that no request failed.
ListServer::~ListServer() {
    ::SetEvent(requests_[kQuit].get());
    EXPECT_EQ(child_.Wait(10000), 0u) << "the server failed a request";
}

// The assertion leaves only this function, so a test goes on after a missing answer. A request
// made while the child is still busy stays set until the child waits again.
void ListServer::Ask(Request request) {
    ::SetEvent(requests_[request].get());
    ASSERT_EQ(::WaitForSingleObject(done_.get(), 10000), WAIT_OBJECT_0) << "the server did not answer";
}

void ListServer::Append() { Ask(kAppend); }
void ListServer::AppendFragment() { Ask(kFragment); }
void ListServer::AppendFirstPiece() { Ask(kFirstPiece); }
void ListServer::AppendSecondPiece() { Ask(kSecondPiece); }
void ListServer::WriteSecondPieceInPlace() { Ask(kSecondPieceInPlace); }
// The child remembers this end, and WriteFirstPieceAtFoundEnd writes there even if the list has
// changed its size since.
void ListServer::FindEnd() { Ask(kFindEnd); }
void ListServer::WriteFirstPieceAtFoundEnd() { Ask(kFirstPieceAtFoundEnd); }
void ListServer::AppendPiecesApart() { Ask(kPiecesApart); }
void ListServer::WritePiecesApartInPlace() { Ask(kPiecesApartInPlace); }
void ListServer::OverwriteLastEntry() { Ask(kOverwriteLast); }
void ListServer::CutToTenEntries() { Ask(kCut); }
void ListServer::DeleteSecondEntry() { Ask(kDeleteSecond); }
void ListServer::AppendAndHold() { Ask(kAppendAndHold); }
void ListServer::AppendAndHoldLonger() { Ask(kAppendAndHoldLonger); }
void ListServer::HoldUnshared() { Ask(kHoldUnshared); }
void ListServer::AppendBytesWithoutEnd() { Ask(kBytesWithoutEnd); }

int ServeList(const std::wstring& list, const std::wstring& key, const std::wstring& token, unsigned long pieceGapMs) {
    std::vector<UniqueKernelHandle> owned;
    std::vector<HANDLE> requests;
    for (const wchar_t* name : kRequestNames) {
        owned.emplace_back(::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, EventName(token, name).c_str()));
        requests.push_back(owned.back().get());
    }
    UniqueKernelHandle done(::OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(token, L"done").c_str()));
    if (!done) return 10;
    const ObjectEntry entry = ObjectEntry::Make("server", EncodeAnsi(key, ObjectEntry::kKeyCapacity));
    const auto* bytes = reinterpret_cast<const char*>(&entry);
    // The cut falls just before the key's length byte: 78 bytes go first, then the remaining 34 of
    // the 112.
    constexpr DWORD kFirstPieceSize = offsetof(ObjectEntry, keyLength);
    constexpr DWORD kSecondPieceSize = sizeof entry - kFirstPieceSize;
    std::uint64_t firstPieceAt = 0, foundEnd = 0;
    UniqueFile held;  // from finding the end until the entry's last piece
    int failures = 0;
    for (;;) {
        const DWORD which = ::WaitForMultipleObjects(static_cast<DWORD>(requests.size()), requests.data(), FALSE, 60000);
        const DWORD request = which - WAIT_OBJECT_0;
        if (request == ListServer::kQuit) return failures;
        // A minute without a request, or a failed wait, also gives a number past the last request,
        // so a child left alone ends by itself.
        if (request >= ListServer::kRequests) return 11;
        // With no sharing, this open fails if anyone has the list open, and other opens fail until
        // it is closed.
        UniqueFile file = request == ListServer::kHoldUnshared
                              ? UniqueFile(::CreateFileW(list.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
                              : OpenAsServer(list);
        // A failure is counted but still answered, so the test sees it in the exit code and not as
        // a missing answer.
        bool ok = static_cast<bool>(file);
        switch (request) {
        case ListServer::kAppend:
        case ListServer::kAppendAndHold:
        case ListServer::kAppendAndHoldLonger:
            ok = ok && WriteAtEnd(file.get(), bytes, sizeof entry);
            break;
        case ListServer::kFragment:
            ok = ok && WriteAtEnd(file.get(), bytes, 50);
            break;
        case ListServer::kFirstPiece:
            ok = ok && WriteAtEnd(file.get(), bytes, kFirstPieceSize, &firstPieceAt);
            break;
        case ListServer::kSecondPiece:
            // Goes to the end as it is now. If the first piece went in at 224 and another entry
            // followed it at 302, this lands at 414, while the in-place request writes at 302.
            ok = ok && WriteAtEnd(held ? held.get() : file.get(), bytes + kFirstPieceSize, kSecondPieceSize);
            held.reset();
            break;
        case ListServer::kSecondPieceInPlace:
            ok = ok && WriteAt(held ? held.get() : file.get(), firstPieceAt + kFirstPieceSize, bytes + kFirstPieceSize,
                               kSecondPieceSize);
            held.reset();
            break;
        case ListServer::kFindEnd: {
            LARGE_INTEGER size{};
            // Moved out of file, the handle outlives this request, and the list stays open until a
            // second piece is written.
            held = std::move(file);
            ok = ok && ::GetFileSizeEx(held.get(), &size);
            foundEnd = static_cast<std::uint64_t>(size.QuadPart);
            break;
        }
        case ListServer::kFirstPieceAtFoundEnd:
            // Lets a later in-place second piece complete this same entry.
            firstPieceAt = foundEnd;
            ok = ok && WriteAt(held ? held.get() : file.get(), foundEnd, bytes, kFirstPieceSize);
            break;
        case ListServer::kPiecesApart:
        case ListServer::kPiecesApartInPlace:
            ok = ok && WriteAtEnd(file.get(), bytes, kFirstPieceSize, &firstPieceAt);
            ::SetEvent(done.get());
            ::Sleep(pieceGapMs);
            ok = ok && (request == ListServer::kPiecesApart
                            ? WriteAtEnd(file.get(), bytes + kFirstPieceSize, kSecondPieceSize)
                            : WriteAt(file.get(), firstPieceAt + kFirstPieceSize, bytes + kFirstPieceSize,
                                      kSecondPieceSize));
            failures += ok ? 0 : 1;
            // Skips the common answer below: "done" was already set between the pieces, and
            // setting it again would answer the next request before its work.
            continue;
        case ListServer::kBytesWithoutEnd: {
            // Short of an entry, so that an operation that waits for it for
            // ever still ends, and never at an end that is whole.
            constexpr int kBytes = 100;
            const char byte = '\x7F';
            ok = ok && WriteAtEnd(file.get(), &byte, 1);
            ::SetEvent(done.get());
            for (int written = 1; ok && written < kBytes; ++written) {
                // The gap between bytes is a wait for quit, so the destructor need not sit through
                // the rest. The wait uses the event up, so the child has to leave right here.
                if (::WaitForSingleObject(requests[ListServer::kQuit], pieceGapMs) == WAIT_OBJECT_0)
                    return failures;
                ok = WriteAtEnd(file.get(), &byte, 1);
            }
            failures += ok ? 0 : 1;
            continue;
        }
        case ListServer::kOverwriteLast: {
            LARGE_INTEGER size{};
            ok = ok && ::GetFileSizeEx(file.get(), &size) && size.QuadPart >= static_cast<LONGLONG>(kEntrySize);
            OVERLAPPED at{};
            // The division drops an unfinished tail: at 300 bytes there are 2 whole entries, and
            // the last starts at 112.
            const std::uint64_t last = ok ? (static_cast<std::uint64_t>(size.QuadPart) / kEntrySize - 1) * kEntrySize : 0;
            at.Offset = static_cast<DWORD>(last);
            DWORD written = 0;
            ok = ok && ::WriteFile(file.get(), bytes, sizeof entry, &written, &at) && written == sizeof entry;
            break;
        }
        case ListServer::kCut:
            ok = ok && SetEnd(file.get(), 10 * kEntrySize);
            break;
        case ListServer::kDeleteSecond: {
            LARGE_INTEGER size{};
            ok = ok && ::GetFileSizeEx(file.get(), &size) && size.QuadPart >= static_cast<LONGLONG>(2 * kEntrySize);
            // What follows the second entry moves down by one entry, then the end is cut. With 336
            // bytes, 112 are read at 224 and written at 112, and the list ends at 224; until the
            // cut, the last entry is there twice.
            std::string rest(ok ? static_cast<std::size_t>(size.QuadPart) - 2 * kEntrySize : 0, '\0');
            DWORD moved = 0;
            OVERLAPPED from{}, to{};
            from.Offset = 2 * kEntrySize;
            to.Offset = kEntrySize;
            ok = ok && ::ReadFile(file.get(), rest.data(), static_cast<DWORD>(rest.size()), &moved, &from) &&
                 moved == rest.size() &&
                 ::WriteFile(file.get(), rest.data(), static_cast<DWORD>(rest.size()), &moved, &to) &&
                 SetEnd(file.get(), static_cast<std::uint64_t>(size.QuadPart) - kEntrySize);
            break;
        }
        }
        failures += ok ? 0 : 1;
        // Done means done: the list is let go first, unless holding it is the request.
        const bool hold = request == ListServer::kAppendAndHold || request == ListServer::kAppendAndHoldLonger ||
                          request == ListServer::kHoldUnshared;
        if (!hold) file.reset();
        ::SetEvent(done.get());
        // The list is still open during these sleeps and closes when file goes out of scope at the
        // end of the round, so the caller runs against a held list.
        if (request == ListServer::kAppendAndHold) ::Sleep(300);
        if (request == ListServer::kAppendAndHoldLonger) ::Sleep(600);
        if (request == ListServer::kHoldUnshared) ::Sleep(150);
    }
}

ListPoller::ListPoller(const std::wstring& list, unsigned long holdMs, unsigned long gapMs)
    : child_([&] {
          const std::wstring token = NewToken();
          // A manual-reset event: the child sets it after each round, and only the first matters.
          // The constructor returns once the list has been opened, read and closed at least once.
          UniqueKernelHandle polling(::CreateEventW(nullptr, TRUE, FALSE, EventName(token, L"polling").c_str()));
          ChildProcess child(L"--child poll \"" + list + L"\" " + token + L" " + std::to_wstring(holdMs) + L" " +
                             std::to_wstring(gapMs));
          EXPECT_EQ(::WaitForSingleObject(polling.get(), 10000), WAIT_OBJECT_0) << "the poller never polled";
          return child;
      }()) {}

// Never returns; the process ends by being killed. While a round holds the list open for holdMs,
// others cannot delete or replace it, since delete access is not shared.
int PollList(const std::wstring& list, const std::wstring& token, unsigned long holdMs, unsigned long gapMs) {
    UniqueKernelHandle polling(::OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(token, L"polling").c_str()));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        UniqueFile file(::CreateFileW(list.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) continue;  // refused for a moment (a replacement under way): at once again
        DWORD got = 0;
        while (::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got) {
        }
        if (holdMs) ::Sleep(holdMs);
        file.reset();
        if (polling) ::SetEvent(polling.get());
        if (gapMs) ::Sleep(gapMs);
    }
}

}  // namespace opcreg::test

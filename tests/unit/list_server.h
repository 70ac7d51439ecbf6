// Another process that uses the object list while this program works on it,
// as the server that owns the list does: a child of the test program (see its
// main) that opens the list for reading and writing, sharing both, changes it
// when the test asks, closes it and answers. The test asks from inside an
// operation, through the file layer's seam, so the moment is exact.
#pragma once

#include "platform/handle.h"
#include "tests/support/test_support.h"

#include <string>
#include <vector>

namespace opcreg::test {

class ListServer {
public:
    // The entries it appends carry key; pieceGapMs is the pause of
    // AppendPiecesApart and AppendBytesWithoutEnd.
    ListServer(const std::wstring& list, const std::string& key, unsigned long pieceGapMs = 0);
    ~ListServer();
    ListServer(const ListServer&) = delete;
    ListServer& operator=(const ListServer&) = delete;

    void Append();          // one whole entry at the list's end
    void AppendFragment();  // 50 bytes at the list's end, never completed
    // One entry written in two calls, as some servers do: its first 78 bytes
    // (the title), then the other 34 (the key).
    void AppendFirstPiece();
    void AppendSecondPiece();
    // The second piece written where the last first piece ended, whatever
    // is there now: a server that appends its entry's start and writes the
    // rest at its handle's own position.
    void WriteSecondPieceInPlace();
    // Finds the list's end, and later writes its first piece there, whatever
    // came meanwhile: a server whose look at the end came before another's
    // append and its write after. It holds the list from finding the end
    // until its second piece.
    void FindEnd();
    void WriteFirstPieceAtFoundEnd();
    // Writes the first piece and answers, keeps the list open, and writes
    // the second piece pieceGapMs later: a server that holds its list while
    // it writes an entry in two calls.
    void AppendPiecesApart();
    // The same, the second piece written at its own position.
    void WritePiecesApartInPlace();
    // Writes its entry over the list's last whole entry: a server whose
    // write comes after another's between its look at the end and its own.
    void OverwriteLastEntry();
    void CutToTenEntries();
    // Deletes the second entry in place: every later entry moves down by one
    // and the list gets one entry shorter.
    void DeleteSecondEntry();
    // Appends one entry, answers, then keeps the list open for 300 ms: a
    // replacement of the list is refused meanwhile.
    void AppendAndHold();
    // The same, keeping the list open for 600 ms.
    void AppendAndHoldLonger();
    // Opens the list sharing nothing, answers, and lets go after 150 ms:
    // every open of the list is refused meanwhile.
    void HoldUnshared();
    // Appends a byte (0x7F) and answers, then, holding the list, another
    // every pieceGapMs, up to 100 bytes, unless it quits first: a writer of
    // pieces without end, whose fragment grows and never becomes an entry.
    void AppendBytesWithoutEnd();

    // The requests, in the order of the events the child waits on.
    enum Request {
        kAppend, kFragment, kFirstPiece, kSecondPiece, kSecondPieceInPlace, kFindEnd, kFirstPieceAtFoundEnd,
        kPiecesApart, kPiecesApartInPlace,
        kOverwriteLast, kCut, kDeleteSecond,
        kAppendAndHold, kAppendAndHoldLonger, kHoldUnshared, kBytesWithoutEnd, kQuit,
        kRequests
    };

private:
    void Ask(Request request);

    std::vector<UniqueKernelHandle> requests_;
    UniqueKernelHandle done_;
    ChildProcess child_;
};

// A server polling its list: a child that opens the list (sharing reading
// and writing), reads it, keeps it open holdMs more, closes it and waits
// gapMs, in a loop, from the moment the object is made (it waits for the
// first poll) until it dies.
class ListPoller {
public:
    explicit ListPoller(const std::wstring& list, unsigned long holdMs = 0, unsigned long gapMs = 0);

private:
    ChildProcess child_;
};

// The children's side: `--child serve LIST KEY TOKEN GAP` and
// `--child poll LIST TOKEN HOLD GAP`.
int ServeList(const std::wstring& list, const std::wstring& key, const std::wstring& token, unsigned long pieceGapMs);
int PollList(const std::wstring& list, const std::wstring& token, unsigned long holdMs, unsigned long gapMs);

// The exit code of a child operation ended at its named point
// (`--child kill-at`, see the test program's main).
inline constexpr unsigned kKilledAtPoint = 0x4B1;

}  // namespace opcreg::test

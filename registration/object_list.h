// The object list of a server: the file "prop.izs" in the server folder, a
// plain sequence of ObjectEntry records, and the two changes made to it.
//
// The server folder is a plain prefix: file names are appended to it as they
// are, with no separator inserted. A key is looked for in its stored form:
// encoded and cut as AddEntry would store it, then compared byte for byte.
//
// Both operations hold the folder's ListLock from before the list is opened
// until after it is closed or replaced, so instances never lose each other's
// work; the wait for it is bounded (see PathLock). Every failing file step
// throws IoError at once.
//
// Another process (the server) may read and write the list meanwhile. Both
// operations read it to its end as it is while they read: whole entries
// appended meanwhile are read too, and a list cut below what was read is read
// again from its start. What remains open is said where it remains: in
// list_end.h (the add's write beside a writer), second_name.h (the removal's
// last moment) and the list-file guide.
#pragma once

#include "platform/path_lock.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace opcreg {

inline constexpr wchar_t kListFileName[] = L"prop.izs";
inline constexpr wchar_t kTempFileName[] = L"temp.tmp";
// Instances take turns on the lists of a folder by this lock, named by the
// folder's identity whatever the spelling of the list's path (see PathLock);
// it waits waitMs at most in all for the folder to be free.
class ListLock : public PathLock {
public:
    static constexpr unsigned long kWaitMs = 30000;
    explicit ListLock(const std::wstring& listPath, unsigned long waitMs = kWaitMs);
    static std::wstring NameFor(const std::wstring& listPath);
};

// Where a list is, the temporary file a removal uses beside it, and the
// recorded installations' claims on its keys (see Claims).
struct ListFiles {
    std::wstring list, temp, claims;

    // In a server folder, a plain prefix of the file names: nothing is put
    // between it and them.
    static ListFiles InFolder(const std::wstring& serverFolder);
    // A list file of any name: "temp.tmp" goes in its folder.
    static ListFiles Beside(const std::wstring& listPath);
};

enum class AddOutcome { Added, AlreadyPresent };

// A file named as the list's second names are that a change found and left
// as it was (see CarryOverLeftovers), and why.
struct LeftAlone {
    enum class Why {
        NotMadeForTheList,  // not one this program made for the list as it is now: untouched
        CannotGo,           // its own, which could be neither deleted nor emptied past its end
        OnTheList,          // a name of the list itself, which a holder of the list keeps from going
    };
    std::wstring path;
    Why why = Why::NotMadeForTheList;
};

struct NewObject {
    std::wstring title, key;
};

struct ObjectEntry;

// Reads the list at listPath as it is, for a reader that changes nothing:
// opened for reading only, sharing everything, without taking turns. visit
// hears the whole entries a block at a time; returns how many bytes follow
// the last whole one. Throws IoError.
std::size_t ReadEntries(const std::wstring& listPath,
                        const std::function<void(const ObjectEntry*, std::size_t)>& visit);

// Appends an entry for key unless one is listed. The list is created when
// missing; the new entry goes right after the last whole entry there is at
// the moment of writing: appended at the end as it is then, or over a
// trailing fragment that is dead (a fragment that grows, or whose list
// another process holds, is an entry being written in pieces: it is waited
// for and read). An append that lands after the first piece of another
// writer's entry is mended at once, so that every entry ends whole on the
// grid (see WriteInPlace). The entry is read back before it is reported, and
// written again where another process wrote over it or it was taken out.
// report hears the outcome as soon as it is known; the list is closed after
// that, so a failed close is raised after the report. A failed add leaves
// the list as it would be without it, and deletes a list it created.
void AddEntry(const std::wstring& serverFolder, const std::wstring& title, const std::wstring& key,
              const std::function<void(AddOutcome)>& report);

// AddEntry for many objects in one turn of the lock and one pass over the
// list: the new entries, in the order given, are written at once, and a
// failure writes none of them. An object whose key came earlier in objects
// is already listed. report hears each object's index and outcome, in order,
// before the list is closed. Answers the files it left as they were.
//
// installation, where given, claims every object, listed before or not, and
// the claims are written before any entry lands (claimedAnew, where given,
// hears which objects it claims that it did not claim before); they stay the call's alone
// (what its rollback takes back) until SettleClaims. An add that no
// installation records makes the listings it makes no one's. See Claims.
std::vector<LeftAlone> AddEntries(const ListFiles& files, const std::vector<NewObject>& objects,
                                  const std::function<void(std::size_t, AddOutcome)>& report,
                                  const std::wstring& installation = {}, std::vector<bool>* claimedAnew = nullptr);

// Drops every entry with key; the others keep their order and bytes, damaged
// ones included, and a trailing fragment is dropped. The kept entries are
// written to "temp.tmp", flushed, checked against the list once more, and
// moved over the list in one step, so the list always holds either the whole
// old list or the whole new one. Entries the server appends meanwhile are
// kept, also those that reach the old list after its last look (read through
// its second name, see SecondName), and a cut or a deletion in place
// made while it copies is kept too. A failed removal leaves the list
// unchanged and no file of its own behind, but a second name that holds
// entries it could not put back: the next operation on the list puts them
// back first.
void RemoveEntries(const std::wstring& serverFolder, const std::wstring& key);

struct RemovalOutcome {
    // How many entries each key had, in the order given (a key given twice
    // counts once).
    std::vector<std::size_t> dropped;
    // Whether the list could have its second name for the replacement: where
    // it could not (a file system with one name per file), what the server
    // appended in the last moment before the replacement is lost.
    bool secondName = true;
    // The files named as its second names are that it left as they were.
    std::vector<LeftAlone> leftAlone;
};

// RemoveEntries for many keys with one copy of the list. The listings it
// takes are no recorded installation's any more, from before it takes them.
RemovalOutcome RemoveEntries(const ListFiles& files, const std::vector<std::wstring>& keys);

// A file marked read-only (the list, or its claims) is refused before
// anything is made or written beside it: a system that lets its owner write
// it anyway (Wine, for root) would otherwise change it, and another would
// refuse only the last step. Throws IoError.
void RefuseReadOnly(const std::wstring& path);

// RemoveEntries for an undo, which holds the lock and writes the claims
// itself once the list is changed: they are left as they are.
RemovalOutcome RemoveEntriesLeavingClaims(const ListFiles& files, const std::vector<std::wstring>& keys);

}  // namespace opcreg

// An installation's add taken back: see Claims for who asked for what.
#pragma once

#include "registration/object_list.h"

#include <string>
#include <vector>

namespace opcreg {

// What an undo did with each key it took back.
struct UndoOutcome {
    enum class Kept { No, Claimed, Found };
    std::vector<std::wstring> keys;
    std::vector<Kept> kept;
    RemovalOutcome removal;  // dropped: for each of keys, 0 where kept
    // The installation still claims keys (a rollback took back one call of
    // it): its record stays.
    bool installationStays = false;
};

// Takes back, in one turn of the lock, the whole installation (an
// uninstallation), or, given lastCall (the keys its record names as added by
// its last call), that call alone (a rollback): the claims of a call that
// did not finish and the installation's claims on lastCall. The claims taken
// back go, and the entries of each such key go where no other installation
// still claims the key and a recorded installation listed it. Nothing that
// the installation does not claim is taken. The claims are written after the
// list is changed, so an undo killed on the way does the rest when run
// again. A list that is not there is empty where missingIsEmpty.
UndoOutcome UndoEntries(const ListFiles& files, const std::wstring& installation,
                        const std::vector<std::wstring>* lastCall, bool missingIsEmpty);

// An installation's call has finished: what it claimed is the
// installation's, for its uninstallation to take back.
void SettleClaims(const ListFiles& files, const std::wstring& installation);

// The name of the installation whose record is at path: the record's full
// name (see FullName), or where it is not there, its folder's full name and
// its own name. 0, or the system's reason why there is none.
unsigned long InstallationName(const std::wstring& path, std::wstring& name);

}  // namespace opcreg

// An installation's add taken back: see Claims for who asked for what.
#pragma once

#include "registration/object_list.h"

#include <string>
#include <vector>

namespace opcreg {

// What an undo did with each key: the record's keys, then those only the
// claims name, each once.
struct UndoOutcome {
    enum class Kept { No, Claimed, Found };
    std::vector<std::wstring> keys;
    std::vector<Kept> kept;
    RemovalOutcome removal;  // dropped: for each of keys, 0 where kept
};

// Takes back an installation's add in one turn of the lock: its claims go,
// and the entries of each key it claimed or recorded go where no other
// installation still claims the key and a recorded installation listed it.
// The claims are written after the list is changed, so an undo killed on the
// way does the rest when run again. A list that is not there is empty where
// missingIsEmpty.
UndoOutcome UndoEntries(const ListFiles& files, const std::wstring& installation,
                        const std::vector<std::wstring>& recordKeys, bool missingIsEmpty);

}  // namespace opcreg

// The list's second name, of the program's own, that a removal gives the
// list while it replaces it, and putting back what reaches the old list
// through it. Internal to the list's operations.
#pragma once

#include "platform/file.h"
#include "registration/object_entry.h"
#include "registration/object_list.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace opcreg {

// The mark of the list's second names: the list's name, this mark, the file
// index of the new list the name stands behind, in 16 hexadecimal digits,
// and the end of the copy that replaced the old list
// ("prop.izs.opcreg-old-00000000000a1b2c-13440"; "opcreg-old2-" and on, up
// to 9, where a name is taken).
inline constexpr wchar_t kSecondNameMark[] = L".opcreg-old";

// A second name of the list, of the program's own, made just before the list
// is replaced: afterwards it reaches the old list, and what the server wrote
// there after the copy's end, which the name carries, so that a run killed
// before it put those entries back leaves the next one all it needs. The
// new list's file index in the name is what tells the next run that the
// name is one made for the list it finds: no file of that shape that anyone
// or anything else left is taken in.
class SecondName {
public:
    // The kth of the names for the old list of the list at listPath, standing
    // behind the new list with file index behind.
    static std::wstring Spelled(const std::wstring& listPath, int k, std::uint64_t behind, std::uint64_t end);

    // The first of the program's names for the list that can be made; none
    // where none can (a file system with one name per file).
    static std::optional<SecondName> Make(const std::wstring& listPath, std::uint64_t behind, std::uint64_t end);

    const std::wstring& Path() const { return path_; }
    std::uint64_t End() const { return end_; }

    // Deletes the name, waiting for a holder of the file to let go: 0, or
    // the refusal that lasted.
    Refusal Drop() const;

    // After its entries went back: deleted, or where that is refused,
    // emptied past its end, so that nothing goes back twice; false where
    // neither could be done.
    bool Retire() const;

private:
    SecondName(std::wstring path, std::uint64_t end) : path_(std::move(path)), end_(end) {}
    std::wstring path_;
    std::uint64_t end_;
};

// Appends the whole entries of the file at `from` past `end` that keep
// leaves in place (it answers how many) to the list, as an add appends them.
// They are few (what a server writes in a moment) and go in one write.
// Answers the list, still open, once they are in it: what closing it meets
// comes after they went back. With skipListed, entries the list holds
// already are not appended again: an earlier run put them back and failed
// before it could say so.
std::optional<File> CarryOver(const std::wstring& listPath, const std::wstring& from, std::uint64_t end,
                              const std::function<std::size_t(ObjectEntry*, std::size_t)>& keep,
                              bool skipListed = false);

// Entries that a removal killed after its move left under a second name, or
// that one could not put back: they go back first, from names made for the
// list as it is now (the new list's file index in the name), whose end is a
// whole number of entries within the file. A name left on the list itself
// (a removal that failed before its move) only goes. Nothing is waited for:
// answers the files of the names' shape left as they were, those not made
// for this list untouched, and those of the program's own that could be
// neither deleted nor cut.
std::vector<LeftAlone> CarryOverLeftovers(const std::wstring& listPath);

// The names on the list itself among leftAlone, deleted: a removal does this
// once nothing holds the list, just before it replaces it, or they would stay
// on the old list. 0, or the refusal met; the names deleted leave leftAlone.
Refusal DropNamesOnTheList(std::vector<LeftAlone>& leftAlone);

}  // namespace opcreg

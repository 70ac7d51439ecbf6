// Which recorded installations asked for which objects of a list, so that an
// installation's undo takes back only what no other one still asks for, and
// nothing that anyone but a recorded installation listed.
//
// An installation is named by the full name of its record (see
// InstallationName). The claims are kept beside the list, in the list's name
// with ".opcreg-claims" appended: UTF-8 text, one line a key, fields split
// by tabs:
//
//     added|found  TAB  key  TAB  installation  [TAB installation]...
//
// "added": the key's entries were listed by a recorded installation's add;
// "found": they were listed otherwise (by hand, by the server, by an add or
// removal that no installation recorded), or are not listed. A key is
// matched in its stored form, as the list matches it. An installation
// written with a "+" before it claims the key through a call that has not
// finished: a rollback takes back that call's claims, and those of the keys
// its record names as added by its last call; an uninstallation takes back
// every claim of the installation.
//
// The list's operations read and change the claims under the list's lock,
// each before its own change of the list where that errs towards keeping an
// entry, and replace the file in one step: an operation killed at any point
// leaves claims that an undo can go by.
#pragma once

#include <string>
#include <vector>

namespace opcreg {

inline constexpr wchar_t kClaimsSuffix[] = L".opcreg-claims";

class Claims {
public:
    // What an undo does with a key.
    enum class Undo {
        Remove,       // its last claim went, and a recorded installation listed it
        KeptClaimed,  // another installation still asks for it
        KeptFound,    // listed otherwise: no undo takes it
    };

    // The claims at path; a file that is not there holds none. Lines of one
    // key (keys that a code page other than the one they were written under
    // stores alike) are one claim. Throws IoError, IoError::kNotClaims for a
    // file not in the form above.
    static Claims Read(const std::wstring& path);

    // An add is about to list key (listed: it is listed already), for
    // installation, whose claim stays pending until Settle; for none where
    // installation is empty. Whether installation claims key anew.
    bool Add(const std::string& stored, const std::wstring& key, bool listed, const std::wstring& installation);
    // Whether a recorded installation listed key.
    bool Added(const std::string& stored) const;
    // The add that set it found key listed after all, by another's hand.
    void SetAdded(const std::string& stored, bool added);
    // A removal that no installation asked for is about to take key's entries.
    void Remove(const std::string& stored);
    // installation's call has finished: its pending claims are its own.
    void Settle(const std::wstring& installation);

    // The keys installation claims, as first given, each once: all of them,
    // or, given lastCall (keys as given), those its call that did not finish
    // claims (pending) and those of lastCall.
    std::vector<std::wstring> KeysOf(const std::wstring& installation,
                                     const std::vector<std::wstring>* lastCall) const;
    // installation's claim on key goes: what its undo does with the key.
    Undo Drop(const std::string& stored, const std::wstring& installation);
    // Whether installation claims any key.
    bool Holds(const std::wstring& installation) const;

    bool Changed() const { return changed_; }
    // Replaces the file at path in one step through temp, or deletes it
    // where no claim is left. Throws IoError.
    void Write(const std::wstring& path, const std::wstring& temp);

private:
    struct Claimant {
        std::wstring installation;
        bool pending = false;
    };
    struct Line {
        std::string stored;
        std::wstring key;
        bool added = false;
        std::vector<Claimant> claimants;
    };
    // The line of stored, or where it would go.
    std::vector<Line>::iterator Find(const std::string& stored);
    std::vector<Line>::const_iterator Find(const std::string& stored) const;
    static bool Same(const std::wstring& a, const std::wstring& b);
    static std::vector<Claimant>::iterator Of(Line& line, const std::wstring& installation);
    std::vector<Line> lines_;  // in the order of their stored keys
    bool changed_ = false;
};

}  // namespace opcreg

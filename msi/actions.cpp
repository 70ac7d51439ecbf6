// The custom actions an MSI package runs, from its Binary table, to register
// its objects with the OPC server of the user it installs for: no window, no
// console, and every outcome and failure written to the installer's own log.
//
// PrepareObjects (immediate) reads the objects file stored in the package's
// Binary table under the name the property OPCREG_OBJECTS gives, and the
// record's path (the property OPCREG_RECORD, formatted; by default
// [LocalAppDataFolder]opcreg\[ProductCode].record), and hands both to the
// deferred actions as their CustomActionData, one text for all four:
//
//     the record's path LF title TAB key LF title TAB key ...
//
// that is, the path on the first line and an objects file's lines after it.
// The deferred actions, by their Ids:
//
//     OpcregRegister            RegisterObjects    the add, recorded for the product
//     OpcregRollbackRegister    RollbackObjects    its rollback: that add taken back
//     OpcregUnregister          UnregisterObjects  the uninstallation: the product's undo
//     OpcregRollbackUnregister  RegisterObjects    its rollback: the add again
//
// An undo takes back only what no other installation still asks for (see
// Claims); a rollback of the add, on a repair too, only what that add asked
// for anew. A failure is told as an error (the installation rolls back, and
// msiexec ends with 1603), in the words of opclist.exe's log.
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file_place.h"
#include "platform/numbers.h"
#include "platform/win.h"
#include "registration/object_list.h"
#include "registration/objects_file.h"
#include "registration/record.h"
#include "registration/server.h"
#include "registration/undo.h"
#include "registration/words.h"

#include <msi.h>
#include <msiquery.h>

#include <optional>
#include <string>
#include <vector>

namespace opcreg {
namespace {

constexpr wchar_t kProgram[] = L"opcreg-msi";
constexpr const wchar_t* kDeferred[] = {L"OpcregRegister", L"OpcregRollbackRegister", L"OpcregUnregister",
                                        L"OpcregRollbackUnregister"};

class MsiRecord {
public:
    explicit MsiRecord(unsigned fields) : handle_(::MsiCreateRecord(fields)) {}
    MsiRecord(const MsiRecord&) = delete;
    MsiRecord& operator=(const MsiRecord&) = delete;
    ~MsiRecord() { ::MsiCloseHandle(handle_); }
    MSIHANDLE Get() const { return handle_; }

private:
    MSIHANDLE handle_;
};

// The installer session an action runs in: its properties and its log.
class Session {
public:
    explicit Session(MSIHANDLE handle) : handle_(handle) {}

    // Into the installer's log, as it stands: no [property] in it is expanded.
    void Tell(const std::wstring& text) const { Message(INSTALLMESSAGE_INFO, text); }
    // The installation's error: it fails, and its log has why.
    UINT Fail(const std::wstring& text) const {
        Message(static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
        return ERROR_INSTALL_FAILURE;
    }
    UINT Fail(const std::wstring& file, const Error& e) const {
        return Fail(L"failed: " + file + L": " + Reason(file, e, true, kProgram));
    }

    std::wstring Property(const wchar_t* name) const {
        DWORD size = 0;
        wchar_t none[1] = {};
        if (::MsiGetPropertyW(handle_, name, none, &size) != ERROR_MORE_DATA) return {};
        std::wstring value(++size, L'\0');
        if (::MsiGetPropertyW(handle_, name, value.data(), &size) != ERROR_SUCCESS) return {};
        value.resize(size);
        return value;
    }
    void SetProperty(const wchar_t* name, const std::wstring& value) const {
        if (const UINT error = ::MsiSetPropertyW(handle_, name, value.c_str())) throw IoError(error);
    }
    // text with its [properties] expanded.
    std::wstring Formatted(const std::wstring& text) const {
        MsiRecord record(0);
        ::MsiRecordSetStringW(record.Get(), 0, text.c_str());
        DWORD size = 0;
        wchar_t none[1] = {};
        if (::MsiFormatRecordW(handle_, record.Get(), none, &size) != ERROR_MORE_DATA) return {};
        std::wstring value(++size, L'\0');
        if (::MsiFormatRecordW(handle_, record.Get(), value.data(), &size) != ERROR_SUCCESS) return {};
        value.resize(size);
        return value;
    }

    // The bytes stored in the package's Binary table under name; nothing
    // where there is no such row.
    std::optional<std::string> Binary(const std::wstring& name) const {
        const MSIHANDLE database = ::MsiGetActiveDatabase(handle_);
        MSIHANDLE view = 0, row = 0;
        std::optional<std::string> bytes;
        MsiRecord key(1);
        ::MsiRecordSetStringW(key.Get(), 1, name.c_str());
        if (database &&
            !::MsiDatabaseOpenViewW(database, L"SELECT `Data` FROM `Binary` WHERE `Name` = ?", &view) &&
            !::MsiViewExecute(view, key.Get()) && !::MsiViewFetch(view, &row)) {
            bytes.emplace();
            char block[4096];
            for (DWORD size = sizeof block; !::MsiRecordReadStream(row, 1, block, &size) && size;
                 size = sizeof block)
                bytes->append(block, size);
        }
        for (MSIHANDLE h : {row, view, database})
            if (h) ::MsiCloseHandle(h);
        return bytes;
    }

private:
    void Message(INSTALLMESSAGE type, const std::wstring& text) const {
        MsiRecord record(1);
        ::MsiRecordSetStringW(record.Get(), 0, L"[1]");
        ::MsiRecordSetStringW(record.Get(), 1, (std::wstring(kProgram) + L": " + text).c_str());
        ::MsiProcessMessage(handle_, type, record.Get());
    }

    MSIHANDLE handle_;
};

// The objects of an objects file's text, or the reason it is not one (name:
// what it is called): a malformed line, or two lines the list would hold as
// one entry.
std::optional<std::vector<NewObject>> ReadObjects(const std::wstring& name, std::string_view text,
                                                  std::wstring& why) {
    ObjectLines lines;
    ObjectsReader reader(&lines);
    if (!reader.Read(text) || !reader.Finish()) {
        why = name + L", line " + Decimal(reader.Malformed().line) + L": " + reader.Malformed().reason;
        return std::nullopt;
    }
    if (std::optional<std::wstring> alike = StoredAlike(name, reader.Objects(), lines)) {
        why = std::move(*alike);
        return std::nullopt;
    }
    return std::move(reader.Objects());
}

// CustomActionData: the record's path, then the objects.
struct ActionData {
    std::wstring record;
    std::vector<NewObject> objects;
};

std::optional<ActionData> ReadActionData(const Session& session, std::wstring& why) {
    const std::wstring data = session.Property(L"CustomActionData");
    const std::size_t end = data.find(L'\n');
    ActionData read{data.substr(0, end), {}};
    if (read.record.empty()) {
        why = L"CustomActionData names no record: OpcregPrepare must run before this action";
        return std::nullopt;
    }
    if (end == std::wstring::npos) return read;
    std::optional<std::vector<NewObject>> objects = ReadObjects(L"CustomActionData", ToUtf8(data.substr(end + 1)), why);
    if (!objects) return std::nullopt;
    read.objects = std::move(*objects);
    return read;
}

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

// The server's list, or nothing with the reason told.
std::optional<FoundList> ServersList(std::wstring& why) {
    std::optional<FoundList> list = LocateList(std::nullopt);
    if (!list) why = NoServer();
    return list;
}

UINT Register(const Session& session) {
    std::wstring why;
    const std::optional<ActionData> data = ReadActionData(session, why);
    if (!data) return session.Fail(why);
    const std::optional<FoundList> list = ServersList(why);
    if (!list) return session.Fail(why);
    Counts counts;
    for (const NewObject& object : data->objects) {
        const std::vector<std::wstring> texts = Altered(object);
        for (const std::wstring& text : texts) session.Tell(object.key + L": " + text);
        counts.altered += !texts.empty();
    }
    ::CreateDirectoryW(FolderOf(data->record).c_str(), nullptr);
    std::optional<Record> record;
    try {
        record.emplace(data->record);
    } catch (const IoError& e) {
        return session.Fail(data->record, e);
    }
    std::vector<AddOutcome> outcomes;
    std::vector<bool> claimedAnew;
    std::optional<UINT> failed;
    try {
        AddEntries(
            list->files, data->objects, [&](std::size_t, AddOutcome outcome) { outcomes.push_back(outcome); },
            record->Installation(), &claimedAnew);
    } catch (const IoError& e) {
        failed = session.Fail(e.FilePath().empty() ? list->files.list : e.FilePath(), e);
    } catch (const Error& e) {
        failed = session.Fail(list->files.list, e);
    }
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const bool adds = outcomes[i] == AddOutcome::Added;
        session.Tell(data->objects[i].key + (adds ? L": added" : L": already listed"));
        ++(adds ? counts.added : counts.listed);
        if (adds || (i < claimedAnew.size() && claimedAnew[i])) record->Add(data->objects[i]);
    }
    session.Tell(CountsLine(counts, false));
    try {
        record->Finish();
    } catch (const IoError& e) {
        if (!failed) failed = session.Fail(data->record, e);
    }
    // Only a call that did all it was asked makes its claims the product's:
    // until then the rollback takes back this call alone.
    if (!failed) {
        try {
            SettleClaims(list->files, record->Installation());
        } catch (const IoError& e) {
            failed = session.Fail(e.FilePath().empty() ? list->files.list : e.FilePath(), e);
        }
    }
    return failed.value_or(ERROR_SUCCESS);
}

UINT Unregister(const Session& session, bool rollback) {
    std::wstring why;
    const std::optional<ActionData> data = ReadActionData(session, why);
    if (!data) return session.Fail(why);
    std::wstring installation;
    if (const unsigned long error = InstallationName(data->record, installation)) {
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return session.Fail(data->record, IoError(error));
        session.Tell(data->record + L" is not there: nothing to undo");
        return ERROR_SUCCESS;
    }
    const std::optional<FoundList> list = ServersList(why);
    if (!list) {
        // Nothing can be listed where there is no server: the product goes.
        session.Tell(why + L": nothing to remove");
        return ERROR_SUCCESS;
    }
    // A rollback takes back the last add: its claims that are still its own,
    // and the objects its record says it added.
    std::optional<std::vector<std::wstring>> lastCall;
    if (rollback) {
        MalformedLine malformed;
        try {
            lastCall = RecordedKeys(data->record, malformed);
        } catch (const IoError& e) {
            return session.Fail(data->record, e);
        }
        if (!lastCall)
            return session.Fail(data->record + L", line " + Decimal(malformed.line) + L": " + malformed.reason);
    }
    UndoOutcome undone;
    try {
        undone = UndoEntries(list->files, installation, lastCall ? &*lastCall : nullptr, list->missingIsEmpty);
    } catch (const IoError& e) {
        return session.Fail(e.FilePath().empty() ? list->files.list : e.FilePath(), e);
    } catch (const Error& e) {
        return session.Fail(list->files.list, e);
    }
    // Each key once: the claims hold one line a stored key.
    Counts counts;
    for (std::size_t i = 0; i < undone.keys.size(); ++i) {
        const std::size_t dropped = undone.removal.dropped[i];
        session.Tell(undone.keys[i] + L": " + Undone(undone.kept[i], dropped));
        if (undone.kept[i] != UndoOutcome::Kept::No) continue;
        counts.removed += dropped;
        counts.unlisted += !dropped;
    }
    session.Tell(CountsLine(counts, false));
    if (undone.installationStays) {
        session.Tell(L"the last add is taken back; " + data->record + L" stays for what the product's earlier "
                     L"calls asked for");
        return ERROR_SUCCESS;
    }
    if (!::DeleteFileW(data->record.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        session.Tell(L"warning: " + data->record + L" cannot be deleted: " + IoErrorMessage(::GetLastError()));
    ::RemoveDirectoryW(FolderOf(data->record).c_str());  // where it is empty now
    return ERROR_SUCCESS;
}

UINT Prepare(const Session& session) {
    const std::wstring name = session.Property(L"OPCREG_OBJECTS");
    if (name.empty()) return session.Fail(L"the property OPCREG_OBJECTS names no objects file in the Binary table");
    const std::optional<std::string> bytes = session.Binary(name);
    if (!bytes) return session.Fail(L"the Binary table has no row " + name + L" (OPCREG_OBJECTS)");
    std::wstring why;
    if (!ReadObjects(L"the objects file " + name, *bytes, why)) return session.Fail(why + L": nothing was changed");
    std::wstring record = session.Property(L"OPCREG_RECORD");
    record = session.Formatted(record.empty() ? L"[LocalAppDataFolder]opcreg\\[ProductCode].record" : record);
    // The objects file's bytes, past a byte-order mark, as its lines.
    std::string_view text(*bytes);
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::wstring data = record + L"\n" + FromUtf8(text);
    for (const wchar_t* action : kDeferred) session.SetProperty(action, data);
    session.Tell(L"the objects of " + name + L" are recorded in " + record);
    return ERROR_SUCCESS;
}

// No exception leaves the DLL: the installer is told and fails.
template <class Action>
UINT Run(MSIHANDLE handle, Action action) {
    const Session session(handle);
    try {
        return action(session);
    } catch (const Error& e) {
        return session.Fail(e.Message());
    } catch (...) {
        try {
            return session.Fail(L"out of memory");
        } catch (...) {
            return ERROR_INSTALL_FAILURE;
        }
    }
}

}  // namespace
}  // namespace opcreg

extern "C" {

__declspec(dllexport) UINT __stdcall PrepareObjects(MSIHANDLE handle) {
    return opcreg::Run(handle, opcreg::Prepare);
}

__declspec(dllexport) UINT __stdcall RegisterObjects(MSIHANDLE handle) {
    return opcreg::Run(handle, opcreg::Register);
}

__declspec(dllexport) UINT __stdcall UnregisterObjects(MSIHANDLE handle) {
    return opcreg::Run(handle, [](const opcreg::Session& session) { return opcreg::Unregister(session, false); });
}

__declspec(dllexport) UINT __stdcall RollbackObjects(MSIHANDLE handle) {
    return opcreg::Run(handle, [](const opcreg::Session& session) { return opcreg::Unregister(session, true); });
}

}  // extern "C"

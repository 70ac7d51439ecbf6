// Measures how many of a server's entries the list loses to adds and
// removals made while the server keeps appending: a child process of this
// program plays the server, appending one whole entry with a key of its own
// ("SRV<n>") at the end of the list every MIN..MAX ms, while this process adds
// and removes an entry of its own, round after round. Afterwards every key
// the server wrote is looked for in the list. It is a report: it exits 0
// whatever it found, and 1 only when it could not measure.
//
//   server_pace [--dir FOLDER] [--entries N] [--rounds R] [--pace MIN MAX] [--adds]
//               [--pieces MIN MAX [--in-place]] [--between MIN MAX]
//
// With --adds each round only adds an entry of a key of its own ("ADD<n>"),
// and the adds reported done are looked for too, each to be listed once.
//
// The list starts with N entries (default 1000) in a fresh subfolder of FOLDER
// (default: the temp folder), which is kept so that the list can be examined.
// The server opens the list as a server does (read and write, sharing both, the
// list must exist) and, while it is refused, tries again every millisecond.
// --pace 0 0 has it append as fast as it can.
//
// With --pieces the server writes each entry in two calls through one
// handle it holds between them, MIN..MAX ms apart: its first 50 bytes at the
// end, then the other 62 at the end as it is then, or, with --in-place, at
// its handle's own position, right after the first piece. Every record of
// the list is then classed: the server's, the adds', the starting ones, and
// damaged ones (bytes off the grid or mixed), and each add is timed.
// --between pauses MIN..MAX ms between rounds, as when each change is a
// program of its own started by an installer.
#include "bench/clock.h"
#include "harness/child_process.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/win.h"
#include "registration/object_entry.h"
#include "registration/object_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace opcreg;

namespace {

constexpr wchar_t kCountFileName[] = L"server-count.txt";
constexpr wchar_t kDropKey[] = L"DROP";

struct ServerCount {
    unsigned long long written = 0, failedWrites = 0, refusedOpens = 0, longestWaitMs = 0;
};

using bench::NowMs;

std::wstring EventName(const std::wstring& token, const wchar_t* what) {
    return L"Local\\opcreg-pace-" + token + L"-" + what;
}

// The server: the token is the parent's process id, so a server whose parent
// died stops too instead of appending for ever.
// How the server writes an entry.
struct Pieces {
    bool two = false;     // in two calls
    bool inPlace = false;  // the second at its own position
    unsigned minMs = 0, maxMs = 0;
};
constexpr DWORD kFirstPiece = 50;

int Serve(const std::wstring& folder, const std::wstring& token, unsigned minMs, unsigned maxMs, Pieces pieces) {
    UniqueKernelHandle stop(::OpenEventW(SYNCHRONIZE, FALSE, EventName(token, L"stop").c_str()));
    UniqueKernelHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(token, L"ready").c_str()));
    UniqueKernelHandle parent(::OpenProcess(SYNCHRONIZE, FALSE, std::wcstoul(token.c_str(), nullptr, 10)));
    if (!stop || !ready || !parent) return 10;
    const HANDLE ends[] = {stop.get(), parent.get()};
    const auto stopped = [&](DWORD ms) { return ::WaitForMultipleObjects(2, ends, FALSE, ms) != WAIT_TIMEOUT; };

    const std::wstring listPath = folder + kListFileName;
    std::mt19937 random(::GetCurrentProcessId() ^ ::GetTickCount());
    std::uniform_int_distribution<unsigned> pace(minMs, maxMs);
    std::uniform_int_distribution<unsigned> gap(pieces.minMs, pieces.maxMs);
    ServerCount count;
    ::SetEvent(ready.get());
    while (!stopped(pace(random))) {
        const double start = NowMs();
        UniqueFile list;
        for (;;) {
            list.reset(::CreateFileW(listPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (list) break;
            ++count.refusedOpens;
            if (stopped(1)) break;
        }
        if (!list) break;
        const auto waitedMs = static_cast<unsigned long long>(NowMs() - start);
        if (waitedMs > count.longestWaitMs) count.longestWaitMs = waitedMs;

        const std::string key = "SRV" + std::to_string(count.written + count.failedWrites + 1);
        const ObjectEntry entry = ObjectEntry::Make("server entry", key);
        const auto* bytes = reinterpret_cast<const char*>(&entry);
        LARGE_INTEGER end{};
        DWORD done = 0, rest = 0;
        bool ok = ::SetFilePointerEx(list.get(), LARGE_INTEGER{}, &end, FILE_END);
        if (!pieces.two) {
            ok = ok && ::WriteFile(list.get(), bytes, sizeof entry, &done, nullptr) && done == sizeof entry;
        } else {
            ok = ok && ::WriteFile(list.get(), bytes, kFirstPiece, &done, nullptr) && done == kFirstPiece;
            ::Sleep(gap(random));
            // The handle's own position is right after the first piece.
            if (!pieces.inPlace) ok = ok && ::SetFilePointerEx(list.get(), LARGE_INTEGER{}, &end, FILE_END);
            ok = ok && ::WriteFile(list.get(), bytes + kFirstPiece, sizeof entry - kFirstPiece, &rest, nullptr) &&
                 rest == sizeof entry - kFirstPiece;
        }
        ++(ok ? count.written : count.failedWrites);
    }
    FILE* f = _wfopen((folder + kCountFileName).c_str(), L"w");
    if (!f) return 11;
    std::fprintf(f, "%llu %llu %llu %llu\n", count.written, count.failedWrites, count.refusedOpens,
                 count.longestWaitMs);
    return std::fclose(f) == 0 ? 0 : 11;
}

void CreateList(const std::wstring& path, std::size_t entries) {
    std::vector<ObjectEntry> all;
    char key[ObjectEntry::kKeyCapacity + 1];
    for (std::size_t i = 0; i < entries; ++i) {
        std::snprintf(key, sizeof key, "OBJ-%08zu", i);
        all.push_back(ObjectEntry::Make("Object of the pace list", key));
    }
    File list = File::TryOpen(path, File::Mode::CreateAlways).OrRaise(path);  // no server runs yet
    list.WriteWholeAt(0, all.data(), all.size() * kEntrySize);
    list.Flush();
    list.Close();
}

void PrintFailures(const char* what, const std::map<unsigned long, int>& failures) {
    int total = 0;
    for (const auto& [code, n] : failures) total += n;
    std::printf("%-34s %d", what, total);
    const char* separator = " (";
    for (const auto& [code, n] : failures) std::printf("%scode %lu: %d", separator, code, n), separator = ", ";
    std::printf("%s\n", failures.empty() ? "" : ")");
}

int Measure(std::wstring base, std::size_t entries, int rounds, unsigned minMs, unsigned maxMs, bool addsOnly,
            Pieces pieces, unsigned betweenMin, unsigned betweenMax) {
    const double startMs = NowMs();
    if (base.empty() && (base = harness::TempPath()).empty())
        return std::fprintf(stderr, "no temp folder (error %lu)\n", ::GetLastError()), 1;
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    const std::wstring token = std::to_wstring(::GetCurrentProcessId());
    // Each run's folder is kept, and process ids come round again: the first
    // free number names it.
    std::wstring folder;
    for (int i = 1;; ++i) {
        folder = base + L"opcreg-pace-" + std::to_wstring(i) + L"\\";
        if (::CreateDirectoryW(folder.c_str(), nullptr)) break;
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS)
            return std::fprintf(stderr, "cannot create %s (error %lu)\n", ToUtf8(folder).c_str(), error), 1;
    }
    const std::wstring listPath = folder + kListFileName;
    CreateList(listPath, entries);

    UniqueKernelHandle stop(::CreateEventW(nullptr, TRUE, FALSE, EventName(token, L"stop").c_str()));
    UniqueKernelHandle ready(::CreateEventW(nullptr, TRUE, FALSE, EventName(token, L"ready").c_str()));
    if (!stop || !ready) return std::fprintf(stderr, "cannot set the server up\n"), 1;
    unsigned long error = 0;
    std::optional<harness::Process> server = harness::Process::Start(
        harness::ThisProgram(),
        L"--server \"" + folder.substr(0, folder.size() - 1) + L"\" " + token + L" " + std::to_wstring(minMs) + L" " +
            std::to_wstring(maxMs) + L" " + std::to_wstring(pieces.two ? (pieces.inPlace ? 2 : 1) : 0) + L" " +
            std::to_wstring(pieces.minMs) + L" " + std::to_wstring(pieces.maxMs),
        {}, &error);
    if (!server) return std::fprintf(stderr, "cannot start the server (error %lu)\n", error), 1;
    const HANDLE startOrEnd[] = {ready.get(), server->Handle()};
    if (::WaitForMultipleObjects(2, startOrEnd, FALSE, 30000) != WAIT_OBJECT_0) {
        server->Kill();
        return std::fprintf(stderr, "the server did not start\n"), 1;
    }

    std::map<unsigned long, int> addFailures, removeFailures;
    std::map<std::string, int> addReasons;
    std::map<std::string, int> reportedAdded;  // key: times found in the list
    const double roundsStartMs = NowMs();
    double longestAddMs = 0;
    std::mt19937 random(::GetCurrentProcessId());
    std::uniform_int_distribution<unsigned> between(betweenMin, betweenMax);
    for (int round = 0; round < rounds; ++round) {
        if (betweenMax) ::Sleep(between(random));
        const std::wstring key = addsOnly ? L"ADD" + std::to_wstring(round) : kDropKey;
        const double addStartMs = NowMs();
        try {
            AddEntry(folder, L"t", key, [&](AddOutcome outcome) {
                if (addsOnly && outcome == AddOutcome::Added) reportedAdded[ToUtf8(key)] = 0;
            });
        } catch (const IoError& e) {
            ++addFailures[e.Code()];
            ++addReasons[e.what()];
        }
        longestAddMs = std::max(longestAddMs, NowMs() - addStartMs);
        if (addsOnly) continue;
        try {
            RemoveEntries(folder, kDropKey);
        } catch (const IoError& e) {
            ++removeFailures[e.Code()];
        }
    }
    const double roundsMs = NowMs() - roundsStartMs;

    ::SetEvent(stop.get());
    // A crashed server can leave a debugger waiting: never wait for ever.
    if (!server->Ended(30000)) server->Kill();
    const unsigned long code = server->ExitCode();
    ServerCount count;
    FILE* f = code == 0 ? _wfopen((folder + kCountFileName).c_str(), L"r") : nullptr;
    const int fields = f ? std::fscanf(f, "%llu %llu %llu %llu", &count.written, &count.failedWrites,
                                       &count.refusedOpens, &count.longestWaitMs)
                         : 0;
    if (f) std::fclose(f);
    if (fields != 4) return std::fprintf(stderr, "the server failed (exit %lu)\n", code), 1;

    File list = File::OpenForReading(listPath);
    const std::uint64_t size = list.Size();
    std::vector<ObjectEntry> all(static_cast<std::size_t>(size / kEntrySize));
    if (list.Read(all.data(), all.size() * kEntrySize) != all.size() * kEntrySize)
        return std::fprintf(stderr, "the list changed while it was read\n"), 1;
    list.Close();
    std::map<std::string, int> serverKeys;
    std::size_t serverFound = 0, dropLeft = 0, ownFound = 0, unreportedAdds = 0, damaged = 0;
    for (const ObjectEntry& e : all) {
        const std::string_view key = e.IsDamaged() ? std::string_view() : e.KeyBytes();
        if (key.starts_with("SRV") && e.TitleBytes() == "server entry") ++serverFound, ++serverKeys[std::string(key)];
        else if (key == "DROP" && e.TitleBytes() == "t") ++dropLeft;
        else if (auto added = reportedAdded.find(std::string(key)); added != reportedAdded.end() && e.TitleBytes() == "t")
            ++added->second;
        else if (key.starts_with("ADD") && e.TitleBytes() == "t") ++unreportedAdds;
        else if (key.starts_with("OBJ-") && e.TitleBytes() == "Object of the pace list") ++ownFound;
        else ++damaged;
    }
    std::size_t duplicated = 0;
    for (const auto& [key, times] : serverKeys) duplicated += times > 1;

    std::printf("Server pace: %zu entries at the start, server appends every %u..%u ms\n", entries, minMs, maxMs);
    if (pieces.two)
        std::printf("%-34s %u..%u ms apart, the second %s\n", "each entry in two calls", pieces.minMs, pieces.maxMs,
                    pieces.inPlace ? "at its own position" : "at the end");
    std::printf("%-34s %d (each: AddEntry and RemoveEntries of key DROP)\n", "rounds", rounds);
    PrintFailures("failed adds", addFailures);
    for (const auto& [reason, n] : addReasons) std::printf("  %d: %s\n", n, reason.c_str());
    PrintFailures("failed removals", removeFailures);
    std::printf("%-34s %llu (failed writes %llu)\n", "server entries written", count.written, count.failedWrites);
    std::printf("%-34s %llu (longest wait %llu ms)\n", "server opens refused", count.refusedOpens,
                count.longestWaitMs);
    std::printf("%-34s %zu (distinct %zu)\n", "server entries found in the list", serverFound, serverKeys.size());
    std::printf("%-34s %lld\n", "lost (written - distinct found)",
                static_cast<long long>(count.written) - static_cast<long long>(serverKeys.size()));
    std::printf("%-34s %zu\n", "server keys found more than once", duplicated);
    std::printf("%-34s %zu\n", "DROP entries left", dropLeft);
    if (addsOnly) {
        std::size_t missing = 0, repeated = 0;
        for (const auto& [key, times] : reportedAdded) missing += times == 0, repeated += times > 1;
        std::printf("%-34s %zu (missing %zu, more than once %zu)\n", "adds reported done", reportedAdded.size(),
                    missing, repeated);
    }
    std::printf("%-34s %zu of %zu\n", "starting entries found", ownFound, entries);
    std::printf("%-34s %zu\n", "damaged records", damaged);
    if (addsOnly) std::printf("%-34s %zu\n", "adds listed, not reported done", unreportedAdds);
    std::printf("%-34s %.0f ms\n", "longest add", longestAddMs);
    std::printf("%-34s %llu bytes, %s of %zu\n", "list size", static_cast<unsigned long long>(size),
                size % kEntrySize ? "NOT a multiple" : "a multiple", kEntrySize);
    std::printf("%-34s %.1f s (rounds %.1f s)\n", "wall time", (NowMs() - startMs) / 1000.0, roundsMs / 1000.0);
    std::printf("%-34s %s\n", "list kept at", ToUtf8(listPath).c_str());
    return 0;
}

bool ParseNumber(const wchar_t* text, unsigned long long& value) {
    wchar_t* end = nullptr;
    value = std::wcstoull(text, &end, 10);
    return end != text && *end == L'\0' && value <= 1'000'000'000;
}

void Usage() {
    std::fprintf(stderr, "usage: server_pace [--dir FOLDER] [--entries N] [--rounds R] [--pace MIN MAX] [--adds]\n"
                         "                   [--pieces MIN MAX [--in-place]] [--between MIN MAX]\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    unsigned long long entries = 1000, rounds = 300, minMs = 5, maxMs = 50, gapMin = 0, gapMax = 0, betweenMin = 0,
                       betweenMax = 0;
    bool addsOnly = false;
    Pieces pieces;
    if (args.size() == 8 && args[0] == L"--server") {
        unsigned long long kind = 0;
        if (!ParseNumber(args[3].c_str(), minMs) || !ParseNumber(args[4].c_str(), maxMs) ||
            !ParseNumber(args[5].c_str(), kind) || !ParseNumber(args[6].c_str(), gapMin) ||
            !ParseNumber(args[7].c_str(), gapMax))
            return 1;
        pieces = {kind > 0, kind == 2, static_cast<unsigned>(gapMin), static_cast<unsigned>(gapMax)};
        return Serve(args[1] + L"\\", args[2], static_cast<unsigned>(minMs), static_cast<unsigned>(maxMs), pieces);
    }

    std::wstring base;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool one = i + 1 < args.size(), two = i + 2 < args.size();
        if (args[i] == L"--dir" && one) {
            base = args[++i];
        } else if (args[i] == L"--entries" && one && ParseNumber(args[i + 1].c_str(), entries)) {
            ++i;
        } else if (args[i] == L"--rounds" && one && ParseNumber(args[i + 1].c_str(), rounds)) {
            ++i;
        } else if (args[i] == L"--adds") {
            addsOnly = true;
        } else if (args[i] == L"--between" && two && ParseNumber(args[i + 1].c_str(), betweenMin) &&
                   ParseNumber(args[i + 2].c_str(), betweenMax) && betweenMin <= betweenMax && betweenMax < 60'000) {
            i += 2;
        } else if (args[i] == L"--in-place") {
            pieces.inPlace = true;
        } else if (args[i] == L"--pieces" && two && ParseNumber(args[i + 1].c_str(), gapMin) &&
                   ParseNumber(args[i + 2].c_str(), gapMax) && gapMin <= gapMax && gapMax < 60'000) {
            pieces.two = true;
            pieces.minMs = static_cast<unsigned>(gapMin);
            pieces.maxMs = static_cast<unsigned>(gapMax);
            i += 2;
        } else if (args[i] == L"--pace" && two && ParseNumber(args[i + 1].c_str(), minMs) &&
                   ParseNumber(args[i + 2].c_str(), maxMs) && minMs <= maxMs && maxMs < 60'000) {
            i += 2;
        } else {
            Usage();
            return 1;
        }
    }
    if (pieces.inPlace && !pieces.two) {
        Usage();
        return 1;
    }
    try {
        return Measure(base, static_cast<std::size_t>(entries), static_cast<int>(rounds), static_cast<unsigned>(minMs),
                       static_cast<unsigned>(maxMs), addsOnly, pieces, static_cast<unsigned>(betweenMin),
                       static_cast<unsigned>(betweenMax));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot measure: %s\n", e.what());
        return 1;
    }
}

// Measures the object list's two changes against their floors, side by side
// in one run, for lists of 10^3 to 10^6 entries, and the peak memory they
// need; then the reading of an objects file of 10^7 lines and 10^5 keys and
// the add of its objects, as opclist --add-all does them, with its peak
// memory beside the memory its objects take. It is a report: it exits 0
// whatever the ratios, and 1 only when it could not measure.
//
//   list_bench [--dir FOLDER] [--warm-floor] [--objects LINES KEYS] [ENTRIES...]
//
// The files live in a fresh subfolder of FOLDER (default: the temp folder),
// removed at the end. Each size runs in a child process of its own, so that
// its peak working set owes nothing to the sizes before it.
//
// Ops and floors go through the same File layer, with the same block of
// kEntriesPerBlock entries per call, so a ratio shows what the operation adds
// to the I/O it cannot avoid. Like the operation, and like any one-shot
// program reading with that block size, a floor gets a fresh block on each
// run (left uninitialised: a plain reader has no reason to clear it); the
// first touch of a fresh block can cost about a millisecond.
// --warm-floor reuses one block for every floor run instead, the floor that
// counts no memory cost at all.
#include "bench/clock.h"
#include "harness/child_process.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/win.h"
#include "registration/list_scan.h"
#include "registration/object_entry.h"
#include "registration/object_list.h"
#include "registration/objects_file.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <memory>
#include <string>
#include <vector>

using namespace opcreg;

namespace {

constexpr double kTarget = 1.25;
constexpr std::size_t kTargetEntries = 1000000;
constexpr std::size_t kDefaultSizes[] = {1'000, 10'000, 100'000, 1'000'000};
constexpr wchar_t kFloorFileName[] = L"floor.tmp";
constexpr wchar_t kUnlistedKey[] = L"BENCH-UNLISTED";
// The batch: so many objects added in one call, and their keys removed in one.
constexpr std::size_t kBatchObjects = 1000;
// The objects file: so many lines, each of so many bytes, naming so many keys.
constexpr std::size_t kObjectsLines = 10'000'000;
constexpr std::size_t kObjectsKeys = 100'000;
constexpr wchar_t kObjectsFileName[] = L"objects.txt";

struct SizeResult {
    std::size_t entries = 0;
    int rounds = 0;
    double addMs = 0, addFloorMs = 0, addRatio = 0;
    double removeMs = 0, removeFloorMs = 0, removeRatio = 0;
    double batchAddMs = 0, batchAddFloorMs = 0, batchAddRatio = 0;
    double batchRemoveMs = 0, batchRemoveFloorMs = 0, batchRemoveRatio = 0;
    double startWorkingSetKb = 0;  // peak before the list and its blocks exist
    double peakWorkingSetKb = 0;   // of the whole child process
    double opsGrowthKb = 0;        // peak growth during the timed rounds
};

// Small lists finish in microseconds, where one slow round weighs most.
int RoundsFor(std::size_t entries) {
    return entries >= 1'000'000 ? 9 : entries >= 100'000 ? 11 : entries >= 10'000 ? 21 : 31;
}

using bench::NowMs;

template <class Step>
double TimeMs(Step step) {
    const double start = NowMs();
    step();
    return NowMs() - start;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// An op and its floor, timed side by side round after round.
struct Timings {
    std::vector<double> op, floor, ratio;

    // Alternating which goes first cancels any bias of order (a disk still
    // busy with the previous flush, a cache warmed by the previous read).
    // Either way the floor reads a list at most one entry off the op's.
    template <class Op, class Floor>
    void Round(int round, Op runOp, Floor runFloor) {
        double opMs = 0, floorMs = 0;
        if (round % 2 == 0) {
            floorMs = TimeMs(runFloor);
            opMs = TimeMs(runOp);
        } else {
            opMs = TimeMs(runOp);
            floorMs = TimeMs(runFloor);
        }
        op.push_back(opMs), floor.push_back(floorMs), ratio.push_back(opMs / floorMs);
    }
    void Medians(double& opMs, double& floorMs, double& ratioMedian) const {
        opMs = Median(op), floorMs = Median(floor), ratioMedian = Median(ratio);
    }
};

// PeakPagefileUsage is not a peak everywhere (some systems report the current
// private bytes in it): the working set's peak is the one kept everywhere.
double PeakWorkingSetKb() {
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &c, sizeof c)) return 0;
    return static_cast<double>(c.PeakWorkingSetSize) / 1024.0;
}

using Block = std::vector<ObjectEntry>;

constexpr std::size_t kBlockBytes = kEntriesPerBlock * kEntrySize;

// The block a floor run reads into: the warm one, or a fresh one that lives
// as long as this object.
class FloorBlock {
public:
    FloorBlock(Block& warm, bool reuse) : data_(reuse ? warm.data() : nullptr) {
        if (!data_) fresh_.reset(new ObjectEntry[kEntriesPerBlock]), data_ = fresh_.get();
    }
    ObjectEntry* data() const { return data_; }

private:
    std::unique_ptr<ObjectEntry[]> fresh_;
    ObjectEntry* data_;
};

// Nothing else holds the benchmark's files: a refusal is a failure.
File OpenNow(const std::wstring& path, File::Mode mode) {
    return File::TryOpen(path, mode).OrRaise(path);
}

// Distinct ASCII keys and titles, written and flushed so that no writeback of
// the setup runs under the timed rounds.
void CreateList(const std::wstring& path, std::size_t entries, Block& block) {
    File list = OpenNow(path, File::Mode::CreateAlways);
    char key[ObjectEntry::kKeyCapacity + 1];
    char title[ObjectEntry::kTitleCapacity + 1];
    for (std::size_t done = 0; done < entries;) {
        const std::size_t count = std::min(block.size(), entries - done);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t n = done + i;
            std::snprintf(key, sizeof key, "OBJ-%08zu", n);
            std::snprintf(title, sizeof title, "Object number %zu of the benchmark list", n);
            block[i] = ObjectEntry::Make(title, key);
        }
        list.WriteWholeAt(done * kEntrySize, block.data(), count * kEntrySize);
        done += count;
    }
    list.Flush();
    list.Close();
}

// The floor of an add: a plain sequential read of the whole list.
void ReadFloor(const std::wstring& listPath, Block& warm, bool reuse) {
    FloorBlock block(warm, reuse);
    File list = OpenNow(listPath, File::Mode::OpenExisting);
    while (list.Read(block.data(), kBlockBytes) == kBlockBytes) {
    }
    list.Close();
}

// The floor of a removal: the read, plus a write of a file of the same size,
// flushed to disk. The copy is written over the one the previous run left, so
// that, like the removal, whose new list takes the old one's place, it pays
// for the file system releasing a file of that size (on some file systems as
// dear as the write: ext4 mounted with discard, for one).
void CopyFloor(const std::wstring& listPath, const std::wstring& copyPath, Block& warm, bool reuse) {
    FloorBlock block(warm, reuse);
    File list = OpenNow(listPath, File::Mode::OpenExisting);
    File copy = OpenNow(copyPath, File::Mode::CreateAlways);
    for (std::uint64_t at = 0;; at += kBlockBytes) {
        const std::size_t n = list.Read(block.data(), kBlockBytes);
        if (n != 0) copy.WriteWholeAt(at, block.data(), n);
        if (n < kBlockBytes) break;
    }
    copy.Flush();
    list.Close();
    copy.Close();
}

// The floor of a batch add: the read of the list, plus one write of the new
// entries at the end of a file.
void ReadAndAppendFloor(const std::wstring& listPath, const std::wstring& copyPath, const Block& batch, Block& warm,
                        bool reuse) {
    ReadFloor(listPath, warm, reuse);
    File copy = OpenNow(copyPath, File::Mode::OpenAlways);
    copy.WriteWholeAt(copy.Size(), batch.data(), batch.size() * kEntrySize);
    copy.Close();
}

std::vector<NewObject> BatchObjects() {
    std::vector<NewObject> objects;
    for (std::size_t i = 0; i < kBatchObjects; ++i)
        objects.push_back({L"Batch object number " + std::to_wstring(i), L"BATCH-" + std::to_wstring(i)});
    return objects;
}

SizeResult MeasureSize(const std::wstring& folder, std::size_t entries, bool warmFloor) {
    const std::wstring listPath = folder + kListFileName;
    const std::wstring copyPath = folder + kFloorFileName;
    const double peakAtStart = PeakWorkingSetKb();
    Block block(kEntriesPerBlock);
    CreateList(listPath, entries, block);

    SizeResult r;
    r.entries = entries;
    r.rounds = RoundsFor(entries);
    Timings add, remove, batchAdd, batchRemove;
    const std::vector<NewObject> objects = BatchObjects();
    std::vector<std::wstring> batchKeys;
    for (const NewObject& object : objects) batchKeys.push_back(object.key);
    Block batchEntries;  // what the floor writes: as many entries as the batch adds
    for (const NewObject& object : objects) batchEntries.push_back(ObjectEntry::Make(ToUtf8(object.title), ToUtf8(object.key)));
    const ListFiles files = ListFiles::InFolder(folder);

    const auto addOnce = [&] {
        AddOutcome outcome = AddOutcome::AlreadyPresent;
        AddEntry(folder, L"Unlisted benchmark object", kUnlistedKey, [&](AddOutcome o) { outcome = o; });
        if (outcome != AddOutcome::Added) throw Error(L"the unlisted key was found in the list");
    };
    // The removal takes back what the add appended, so every round starts
    // from the same list and nothing has to be recreated.
    const auto removeOnce = [&] { RemoveEntries(folder, kUnlistedKey); };
    const auto batchAddOnce = [&] {
        std::size_t added = 0;
        AddEntries(files, objects, [&](std::size_t, AddOutcome o) { added += o == AddOutcome::Added; });
        if (added != objects.size()) throw Error(L"a batch object was found in the list");
    };
    const auto batchRemoveOnce = [&] {
        const std::vector<std::size_t> removed = RemoveEntries(files, batchKeys).dropped;
        if (std::count(removed.begin(), removed.end(), 1u) != static_cast<long>(removed.size()))
            throw Error(L"the batch was not removed once each");
    };

    CopyFloor(listPath, copyPath, block, warmFloor);  // the copy each floor run replaces
    const double peakBefore = PeakWorkingSetKb();
    for (int round = 0; round < r.rounds; ++round) {
        add.Round(round, addOnce, [&] { ReadFloor(listPath, block, warmFloor); });
        remove.Round(round, removeOnce, [&] { CopyFloor(listPath, copyPath, block, warmFloor); });
        batchAdd.Round(round, batchAddOnce,
                       [&] { ReadAndAppendFloor(listPath, copyPath, batchEntries, block, warmFloor); });
        batchRemove.Round(round, batchRemoveOnce, [&] { CopyFloor(listPath, copyPath, block, warmFloor); });
    }
    r.startWorkingSetKb = peakAtStart;
    r.peakWorkingSetKb = PeakWorkingSetKb();
    r.opsGrowthKb = r.peakWorkingSetKb - peakBefore;

    if (FileSize(listPath) != entries * kEntrySize) throw Error(L"the list did not come back to its size");
    DeleteFileQuietly(listPath);
    DeleteFileQuietly(copyPath);

    add.Medians(r.addMs, r.addFloorMs, r.addRatio);
    remove.Medians(r.removeMs, r.removeFloorMs, r.removeRatio);
    batchAdd.Medians(r.batchAddMs, r.batchAddFloorMs, r.batchAddRatio);
    batchRemove.Medians(r.batchRemoveMs, r.batchRemoveFloorMs, r.batchRemoveRatio);
    return r;
}

struct ObjectsResult {
    std::size_t lines = 0, keys = 0, objects = 0;
    double fileMb = 0;
    double readMs = 0, addMs = 0;
    double objectsKb = 0;  // what the objects read take: the records and the text they hold apart
    double startWorkingSetKb = 0, readPeakKb = 0, addPeakKb = 0;
};

// Line i names object i % keys, so every key comes again and again, with its
// first title each time.
void CreateObjectsFile(const std::wstring& path, std::size_t lines, std::size_t keys) {
    File file = OpenNow(path, File::Mode::CreateAlways);
    std::string block;
    char line[64];
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < lines; ++i) {
        const int n = std::snprintf(line, sizeof line, "Obj-%05zu\tKEY-%05zu\n", i % keys, i % keys);
        block.append(line, static_cast<std::size_t>(n));
        if (block.size() >= (1u << 20) || i + 1 == lines) {
            file.WriteWholeAt(at, block.data(), block.size());
            at += block.size();
            block.clear();
        }
    }
    file.Flush();
    file.Close();
}

std::size_t HeapBytes(const std::wstring& text) {
    static const std::size_t inPlace = std::wstring().capacity();
    return text.capacity() > inPlace ? (text.capacity() + 1) * sizeof(wchar_t) : 0;
}

ObjectsResult MeasureObjects(const std::wstring& folder, std::size_t lines, std::size_t keys) {
    const std::wstring path = folder + kObjectsFileName;
    CreateObjectsFile(path, lines, keys);
    ObjectsResult r;
    r.lines = lines;
    r.keys = keys;
    r.fileMb = static_cast<double>(FileSize(path)) / 1e6;
    r.startWorkingSetKb = PeakWorkingSetKb();

    MalformedLine malformed;
    std::optional<std::vector<NewObject>> objects;
    r.readMs = TimeMs([&] { objects = ReadObjectsFile(path, malformed); });
    if (!objects) throw Error(L"the objects file reads as malformed");
    r.readPeakKb = PeakWorkingSetKb();
    r.objects = objects->size();
    std::size_t bytes = objects->capacity() * sizeof(NewObject);
    for (const NewObject& object : *objects) bytes += HeapBytes(object.title) + HeapBytes(object.key);
    r.objectsKb = static_cast<double>(bytes) / 1024.0;

    std::size_t added = 0;
    r.addMs = TimeMs([&] {
        AddEntries(ListFiles::InFolder(folder), *objects,
                   [&](std::size_t, AddOutcome o) { added += o == AddOutcome::Added; });
    });
    r.addPeakKb = PeakWorkingSetKb();
    if (r.objects != std::min(lines, keys) || added != r.objects ||
        FileSize(folder + kListFileName) != r.objects * kEntrySize)
        throw Error(L"the objects file did not give one entry per key");
    DeleteFileQuietly(path);
    DeleteFileQuietly(folder + kListFileName);
    return r;
}

std::wstring ObjectsResultPath(const std::wstring& folder) { return folder + L"result-objects.txt"; }

bool SaveObjectsResult(const std::wstring& path, const ObjectsResult& r) {
    FILE* f = _wfopen(path.c_str(), L"w");
    if (!f) return false;
    std::fprintf(f, "%zu %zu %zu %.3f %.3f %.3f %.1f %.1f %.1f %.1f\n", r.lines, r.keys, r.objects, r.fileMb, r.readMs,
                 r.addMs, r.objectsKb, r.startWorkingSetKb, r.readPeakKb, r.addPeakKb);
    return std::fclose(f) == 0;
}

bool LoadObjectsResult(const std::wstring& path, ObjectsResult& r) {
    FILE* f = _wfopen(path.c_str(), L"r");
    if (!f) return false;
    const int fields = std::fscanf(f, "%zu %zu %zu %lf %lf %lf %lf %lf %lf %lf", &r.lines, &r.keys, &r.objects,
                                   &r.fileMb, &r.readMs, &r.addMs, &r.objectsKb, &r.startWorkingSetKb, &r.readPeakKb,
                                   &r.addPeakKb);
    std::fclose(f);
    return fields == 10;
}

std::wstring ResultPath(const std::wstring& folder, std::size_t entries) {
    return folder + L"result-" + std::to_wstring(entries) + L".txt";
}

bool SaveResult(const std::wstring& path, const SizeResult& r) {
    FILE* f = _wfopen(path.c_str(), L"w");
    if (!f) return false;
    std::fprintf(f, "%zu %d %.6f %.6f %.6f %.6f %.6f %.6f %.1f %.1f %.1f %.6f %.6f %.6f %.6f %.6f %.6f\n", r.entries,
                 r.rounds, r.addMs, r.addFloorMs, r.addRatio, r.removeMs, r.removeFloorMs, r.removeRatio,
                 r.startWorkingSetKb, r.peakWorkingSetKb, r.opsGrowthKb, r.batchAddMs, r.batchAddFloorMs,
                 r.batchAddRatio, r.batchRemoveMs, r.batchRemoveFloorMs, r.batchRemoveRatio);
    return std::fclose(f) == 0;
}

bool LoadResult(const std::wstring& path, SizeResult& r) {
    FILE* f = _wfopen(path.c_str(), L"r");
    if (!f) return false;
    const int fields = std::fscanf(f, "%zu %d %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &r.entries,
                                   &r.rounds, &r.addMs, &r.addFloorMs, &r.addRatio, &r.removeMs, &r.removeFloorMs,
                                   &r.removeRatio, &r.startWorkingSetKb, &r.peakWorkingSetKb, &r.opsGrowthKb,
                                   &r.batchAddMs, &r.batchAddFloorMs, &r.batchAddRatio, &r.batchRemoveMs,
                                   &r.batchRemoveFloorMs, &r.batchRemoveRatio);
    std::fclose(f);
    return fields == 17;
}

std::wstring Quoted(const std::wstring& arg) { return L"\"" + arg + L"\""; }

// Runs this program as a measuring child with the given mode and counts, on
// folder; answers its exit code, 1 where it could not run. what names the
// measure in messages.
unsigned long RunMeasuringChild(const wchar_t* mode, const std::wstring& counts, const std::wstring& folder,
                                const std::string& what) {
    const std::wstring arguments = std::wstring(mode) + L" " + counts + L" " + Quoted(folder.substr(0, folder.size() - 1));
    // The child prints its progress where this one prints.
    harness::StartOptions options;
    options.output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    options.error = ::GetStdHandle(STD_ERROR_HANDLE);
    std::fflush(stdout);
    unsigned long error = 0;
    std::optional<harness::Process> process = harness::Process::Start(harness::ThisProgram(), arguments, options, &error);
    if (!process) {
        std::fprintf(stderr, "cannot start the measuring process (error %lu)\n", error);
        return 1;
    }
    // A crashed child can leave a debugger waiting: never wait for ever.
    if (!process->Ended(15 * 60 * 1000)) {
        process->Kill();
        std::fprintf(stderr, "the measuring process for %s timed out\n", what.c_str());
        return 1;
    }
    const unsigned long code = process->ExitCode();
    if (code != 0) std::fprintf(stderr, "the measuring process for %s failed (exit %lu)\n", what.c_str(), code);
    return code;
}

// Runs one size in a child process and reads back what it measured.
bool RunChild(const std::wstring& folder, std::size_t entries, bool warmFloor, SizeResult& r) {
    const unsigned long code = RunMeasuringChild(warmFloor ? L"--child-warm" : L"--child", std::to_wstring(entries),
                                                 folder, std::to_string(entries) + " entries");
    const std::wstring resultPath = ResultPath(folder, entries);
    const bool loaded = code == 0 && LoadResult(resultPath, r);
    DeleteFileQuietly(resultPath);
    return loaded;
}

bool RunObjectsChild(const std::wstring& folder, std::size_t lines, std::size_t keys, ObjectsResult& r) {
    const unsigned long code = RunMeasuringChild(
        L"--child-objects", std::to_wstring(lines) + L" " + std::to_wstring(keys), folder, "the objects file");
    const std::wstring resultPath = ObjectsResultPath(folder);
    const bool loaded = code == 0 && LoadObjectsResult(resultPath, r);
    DeleteFileQuietly(resultPath);
    return loaded;
}

int RunChildMode(const std::wstring& folder, std::size_t entries, bool warmFloor) {
    try {
        SizeResult r = MeasureSize(folder, entries, warmFloor);
        return SaveResult(ResultPath(folder, entries), r) ? 0 : 1;
    } catch (const Error& e) {
        std::fprintf(stderr, "%zu entries: %s\n", entries, e.what());
        return 1;
    }
}

int RunObjectsChildMode(const std::wstring& folder, std::size_t lines, std::size_t keys) {
    try {
        return SaveObjectsResult(ObjectsResultPath(folder), MeasureObjects(folder, lines, keys)) ? 0 : 1;
    } catch (const Error& e) {
        std::fprintf(stderr, "the objects file: %s\n", e.what());
        return 1;
    }
}

void PrintObjects(const ObjectsResult& r) {
    std::printf("\nObjects file: read with ReadObjectsFile and added to an empty list with AddEntries, as\n");
    std::printf("opclist --add-all does, in a process of its own. objects MB = what the distinct objects take (the\n");
    std::printf("records and the text they keep apart); peak = the process's peak working set after each step.\n");
    std::printf("%10s %8s %8s | %9s %9s | %10s %8s %9s %9s\n", "lines", "file MB", "objects", "read ms", "add ms",
                "objects MB", "start MB", "read peak", "add peak");
    std::printf("%10zu %8.1f %8zu | %9.0f %9.0f | %10.1f %8.1f %9.1f %9.1f\n", r.lines, r.fileMb, r.objects, r.readMs,
                r.addMs, r.objectsKb / 1024.0, r.startWorkingSetKb / 1024.0, r.readPeakKb / 1024.0,
                r.addPeakKb / 1024.0);
    std::fflush(stdout);
}

const char* Verdict(double ratio) { return ratio <= kTarget ? "ok  " : "MISS"; }

void PrintHeader(const std::wstring& folder, bool warmFloor) {
    std::printf("Object list benchmark: %zu-byte entries, blocks of %zu entries (%zu bytes) per read or write,\n",
                kEntrySize, kEntriesPerBlock, kEntriesPerBlock * kEntrySize);
    std::printf("ops and floors through the same File layer. Folder: %s\n", ToUtf8(folder).c_str());
    std::printf("  add    = AddEntry of an unlisted key (full scan, one write)\n");
    std::printf("           floor: sequential read of the same list\n");
    std::printf("  remove = RemoveEntries of that key (read, write temp, flush, move)\n");
    std::printf("           floor: read of the list + write of a same-size file over an old one of that size, flushed\n");
    std::printf("  batch add    = AddEntries of %zu unlisted objects in one call (full scan, one write)\n",
                kBatchObjects);
    std::printf("           floor: the add's read + one write of %zu entries\n", kBatchObjects);
    std::printf("  batch remove = RemoveEntries of their %zu keys in one call; floor: the removal's\n", kBatchObjects);
    std::printf("  floor block: %s\n", warmFloor ? "one warm block reused by every floor run (--warm-floor)"
                                                : "a fresh block per run, as the op allocates one per call");
    std::printf("  ms = median over the rounds; ratio = median of each round's op/floor; target <= %.2f at %zu\n"
                "    entries, the same mark shown for the smaller lists\n",
                kTarget, kTargetEntries);
    std::printf("  memory: peak working set of the process measuring that size (one process per size;\n");
    std::printf("    not every system keeps a peak of private bytes): start = before the list and any block exist,\n");
    std::printf("    peak = at the end, growth = how much the peak rose during the timed rounds\n\n");
    std::printf("%10s %8s %6s | %9s %9s %6s %4s | %9s %9s %6s %4s | %8s %8s %10s\n", "entries", "list MB", "rounds",
                "add ms", "floor ms", "ratio", "", "remove ms", "floor ms", "ratio", "", "start MB", "peak MB",
                "growth KB");
}

void PrintRow(const SizeResult& r) {
    std::printf("%10zu %8.1f %6d | %9.3f %9.3f %6.2f %s | %9.3f %9.3f %6.2f %s | %8.1f %8.1f %10.0f\n", r.entries,
                static_cast<double>(r.entries * kEntrySize) / 1e6, r.rounds, r.addMs, r.addFloorMs, r.addRatio,
                Verdict(r.addRatio), r.removeMs, r.removeFloorMs, r.removeRatio, Verdict(r.removeRatio),
                r.startWorkingSetKb / 1024.0, r.peakWorkingSetKb / 1024.0, r.opsGrowthKb);
    std::fflush(stdout);
}

void RemoveWorkFolder(const std::wstring& folder) {
    for (const wchar_t* name : {kListFileName, kTempFileName, kFloorFileName, kObjectsFileName})
        DeleteFileQuietly(folder + name);
    ::RemoveDirectoryW(folder.c_str());
}

int RunReport(std::wstring base, const std::vector<std::size_t>& sizes, bool warmFloor, std::size_t objectsLines,
              std::size_t objectsKeys) {
    if (base.empty() && (base = harness::TempPath()).empty()) {
        std::fprintf(stderr, "no temp folder (error %lu)\n", ::GetLastError());
        return 1;
    }
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    const std::wstring folder = base + L"opcreg-bench-" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
    if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
        std::fprintf(stderr, "cannot create %s (error %lu)\n", ToUtf8(folder).c_str(), ::GetLastError());
        return 1;
    }

    PrintHeader(folder, warmFloor);
    std::vector<SizeResult> results;
    bool measured = true;
    for (std::size_t entries : sizes) {
        SizeResult r;
        if (!RunChild(folder, entries, warmFloor, r)) {
            measured = false;
            break;
        }
        PrintRow(r);
        results.push_back(r);
    }
    ObjectsResult objects;
    const bool objectsMeasured = measured && RunObjectsChild(folder, objectsLines, objectsKeys, objects);
    measured = objectsMeasured;
    RemoveWorkFolder(folder);

    std::printf("\n%10s %8s %6s | %9s %9s %6s %4s | %9s %9s %6s %4s\n", "entries", "list MB", "rounds",
                "batch add", "floor ms", "ratio", "", "batch rem", "floor ms", "ratio", "");
    for (const SizeResult& r : results) {
        std::printf("%10zu %8.1f %6d | %9.3f %9.3f %6.2f %s | %9.3f %9.3f %6.2f %s\n", r.entries,
                    static_cast<double>(r.entries * kEntrySize) / 1e6, r.rounds, r.batchAddMs, r.batchAddFloorMs,
                    r.batchAddRatio, Verdict(r.batchAddRatio), r.batchRemoveMs, r.batchRemoveFloorMs,
                    r.batchRemoveRatio, Verdict(r.batchRemoveRatio));
    }

    // The target is set for the large list; on small ones the fixed cost of
    // the lock, the temporary file and the move weighs more, and is shown.
    if (objectsMeasured) PrintObjects(objects);
    std::printf("\n");
    bool missed = false;
    for (const SizeResult& r : results) {
        const char* what = r.entries >= kTargetEntries ? "MISSED" : "above the mark (target set at 1000000)";
        if (r.addRatio > kTarget) {
            std::printf("%s: add at %zu entries: ratio %.2f > %.2f\n", what, r.entries, r.addRatio, kTarget);
            missed = true;
        }
        if (r.removeRatio > kTarget) {
            std::printf("%s: remove at %zu entries: ratio %.2f > %.2f\n", what, r.entries, r.removeRatio, kTarget);
            missed = true;
        }
        if (r.batchAddRatio > kTarget) {
            std::printf("%s: batch add at %zu entries: ratio %.2f > %.2f\n", what, r.entries, r.batchAddRatio, kTarget);
            missed = true;
        }
        if (r.batchRemoveRatio > kTarget) {
            std::printf("%s: batch remove at %zu entries: ratio %.2f > %.2f\n", what, r.entries, r.batchRemoveRatio,
                        kTarget);
            missed = true;
        }
    }
    if (!missed && measured) std::printf("All ratios within %.2f.\n", kTarget);
    if (!measured) std::printf("The run stopped before all sizes were measured.\n");
    return measured ? 0 : 1;
}

bool ParseCount(const wchar_t* text, std::size_t& value) {
    wchar_t* end = nullptr;
    const unsigned long long v = std::wcstoull(text, &end, 10);
    if (end == text || *end != L'\0' || v == 0) return false;
    value = static_cast<std::size_t>(v);
    return true;
}

void Usage() {
    std::fprintf(stderr, "usage: list_bench [--dir FOLDER] [--warm-floor] [--objects LINES KEYS] [ENTRIES...]\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.size() == 3 && (args[0] == L"--child" || args[0] == L"--child-warm")) {
        std::size_t entries = 0;
        if (!ParseCount(args[1].c_str(), entries)) return 1;
        return RunChildMode(args[2] + L"\\", entries, args[0] == L"--child-warm");
    }
    if (args.size() == 4 && args[0] == L"--child-objects") {
        std::size_t lines = 0, keys = 0;
        if (!ParseCount(args[1].c_str(), lines) || !ParseCount(args[2].c_str(), keys)) return 1;
        return RunObjectsChildMode(args[3] + L"\\", lines, keys);
    }

    std::wstring base;
    bool warmFloor = false;
    std::vector<std::size_t> sizes;
    std::size_t objectsLines = kObjectsLines, objectsKeys = kObjectsKeys;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::size_t entries = 0;
        if (args[i] == L"--dir" && i + 1 < args.size()) {
            base = args[++i];
        } else if (args[i] == L"--objects" && i + 2 < args.size()) {
            if (!ParseCount(args[i + 1].c_str(), objectsLines) || !ParseCount(args[i + 2].c_str(), objectsKeys)) {
                Usage();
                return 1;
            }
            i += 2;
        } else if (args[i] == L"--warm-floor") {
            warmFloor = true;
        } else if (ParseCount(args[i].c_str(), entries)) {
            sizes.push_back(entries);
        } else {
            Usage();
            return 1;
        }
    }
    if (sizes.empty()) sizes.assign(std::begin(kDefaultSizes), std::end(kDefaultSizes));
    return RunReport(base, sizes, warmFloor, objectsLines, objectsKeys);
}

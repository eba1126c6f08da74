// Benchmark of the in-memory INI object on an installation mask of many files: loading the file,
// looking up every key the installer reads, and the heap that loading needs at its peak.
//
//   build-x/bench/inifile_bench [--files=N] [Google Benchmark flags]
// The mask is written to a temporary file in Windows-1252 (file names with umlauts) and read the
// way the installer reads it. Heap figures count every operator new of the process.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/Classes.h"
#include "platform/IniFiles.h"

// ---- heap accounting ------------------------------------------------------------------------------
namespace {
std::atomic<int64_t> gLive{0}, gPeak{0};
void Note(int64_t delta) {
    int64_t now = gLive.fetch_add(delta, std::memory_order_relaxed) + delta;
    int64_t peak = gPeak.load(std::memory_order_relaxed);
    while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
}
void* Alloc(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    Note(int64_t(malloc_usable_size(p)));
    return p;
}
void Free(void* p) {
    if (!p) return;
    Note(-int64_t(malloc_usable_size(p)));
    std::free(p);
}
}  // namespace

void* operator new(size_t n) { return Alloc(n); }
void* operator new[](size_t n) { return Alloc(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }

namespace {

int gFiles = 50000;
std::string gMaskFile;

// A mask as `qel pack` stores it: general sections and the list of files, CR LF lines,
// Windows-1252 ("\xFC" is ü).
std::string MakeMask(int files) {
    std::string s = "[General]\r\nName=Bench\r\nTargetDir=C:\\Bench\r\nTargetDirCanBeChanged=0\r\n\r\n"
                    "[Extended]\r\nDoSleep=0\r\n\r\n[FilesToCopy]\r\nCount=" + std::to_string(files) + "\r\n";
    for (int i = 0; i < files; ++i) {
        const std::string n = std::to_string(i);
        s += "Target" + n + "=Daten\\Ordner" + std::to_string(i / 100) + "\\Gr\xFC\xDF" "e_" + n + ".dat\r\n";
        s += "FileSize" + n + "=" + std::to_string(8192 + i % 977) + "\r\n";
        s += "TargetPreffix" + n + "=0\r\n";
        s += "OverwriteType" + n + "=1\r\n";
    }
    return s;
}

void EnsureMask() {
    if (!gMaskFile.empty()) return;
    char tmpl[] = "/tmp/inifile-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    close(fd);
    gMaskFile = tmpl;
    platform::WriteFileBytes(gMaskFile, MakeMask(gFiles));
}

// Every key the installer reads for the file list; the sum keeps the reads from being dropped.
int64_t ReadAll(const platform::TMemIniFile& ini) {
    int64_t sum = 0;
    const int n = ini.ReadInteger("FilesToCopy", "Count", 0);
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        sum += ini.ReadInteger("FilesToCopy", "OverwriteType" + k, 1);
        sum += int64_t(ini.ReadString("FilesToCopy", "Target" + k, "").size());
        sum += ini.ReadInteger("FilesToCopy", "TargetPreffix" + k, 0);
        sum += ini.ReadInteger("FilesToCopy", "FileSize" + k, 0);
    }
    return sum;
}

void SetHeapCounters(benchmark::State& state, int64_t base) {
    state.counters["peak_heap_MiB"] = double(gPeak.load() - base) / (1 << 20);
    state.counters["keys"] = double(4 * gFiles + 1);
}

// Loading the file into the INI object (and freeing it again).
void BM_Load(benchmark::State& state) {
    EnsureMask();
    const int64_t base = gLive.load();
    gPeak = base;
    int64_t kept = 0;
    for (auto _ : state) {
        platform::TMemIniFile ini(gMaskFile);
        kept = gLive.load() - base;
        benchmark::DoNotOptimize(&ini);
    }
    SetHeapCounters(state, base);
    state.counters["kept_heap_MiB"] = double(kept) / (1 << 20);
}

// Looking up every key of the file list in a loaded INI object.
void BM_LookupAll(benchmark::State& state) {
    EnsureMask();
    platform::TMemIniFile ini(gMaskFile);
    for (auto _ : state) benchmark::DoNotOptimize(ReadAll(ini));
    state.counters["lookups/s"] = benchmark::Counter(double(4 * gFiles), benchmark::Counter::kIsIterationInvariantRate);
}

// Both, as the installer does when it reads a mask.
void BM_LoadAndLookupAll(benchmark::State& state) {
    EnsureMask();
    const int64_t base = gLive.load();
    gPeak = base;
    for (auto _ : state) {
        platform::TMemIniFile ini(gMaskFile);
        benchmark::DoNotOptimize(ReadAll(ini));
    }
    SetHeapCounters(state, base);
}

}  // namespace

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndLookupAll)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--files=", 8) == 0) {
            gFiles = std::atoi(argv[i] + 8);
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    EnsureMask();
    std::printf("mask: %d files, %ld bytes\n", gFiles, long(platform::ReadFileBytes(gMaskFile).size()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak resident set of the whole run: %.1f MiB\n", double(ru.ru_maxrss) / 1024);
    std::remove(gMaskFile.c_str());
    return 0;
}

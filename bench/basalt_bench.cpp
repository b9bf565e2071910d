// What the filter's request threads pay for Basalt's checks and debug lines.
//
// Every string operation checks its pointers and every request writes debug
// lines. Neither may serialise the request threads: a check keeps its
// location per thread, and a debug line that no console or log file would
// receive costs one test. So the per-call time on two threads must not be
// worse than on one.
#include <benchmark/benchmark.h>

#include "basalt.h"

namespace {

void BM_StrEqualNoCase(benchmark::State& state) {
    const char* a = "Content-Encoding";
    const char* b = "content-encoding";
    for (auto _ : state) {
        benchmark::DoNotOptimize(StrEqualNoCase(a, b));
    }
}
BENCHMARK(BM_StrEqualNoCase)->Threads(1)->Threads(2)->UseRealTime();

// The filter's flags from start-up (0xDC): verbose, append, no box, daily,
// error file; no console and no log file.
void BM_DebugPrintSilent(benchmark::State& state) {
    int request = 0;
    for (auto _ : state) {
        DebugPrint("%.8X: E%d S%d R%d I%d O:%d C:%d\n", 0x12345678u, 1, 0, 1, 1, ++request, 0);
    }
}
BENCHMARK(BM_DebugPrintSilent)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    CoreInit("debug-tarvex.log", 0xDC);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CoreShutdown();
    return 0;
}

// Entry point of the micro-benchmarks: every benchmark runs inside an entered
// runtime, as engine operations do under Python, so file reads take the
// blocking pool.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "runtime/runtime.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    auto rt = quenda::runtime::Runtime::create(quenda::runtime::Runtime::default_settings());
    if (!rt) {
        std::fprintf(stderr, "cannot create runtime: %s\n", rt.error().c_str());
        return 2;
    }
    quenda::runtime::EnterGuard guard(**rt);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

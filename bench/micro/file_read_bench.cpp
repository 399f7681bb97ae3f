// One range read of a small file: LazyFileHandle::read_bytes_range opens,
// seeks, reads and closes on the runtime's blocking pool while the caller
// waits, as every read of the index files does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "directories/fs_directory.h"

namespace {

void BM_ReadBytesRange(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "quenda-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    {
        std::ofstream out(dir + "/small.bin", std::ios::binary);
        const std::vector<char> bytes(4096, 'x');
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const quenda::FsDirectory directory(dir);
    auto handle = directory.open_lazy("small.bin");
    if (!handle) {
        state.SkipWithError(handle.error().display().c_str());
    } else {
        const auto len = static_cast<uint64_t>(state.range(0));
        for (auto _ : state) {
            auto bytes = handle->read_bytes_range({1024, 1024 + len});
            if (!bytes) {
                state.SkipWithError(bytes.error().display().c_str());
                break;
            }
            benchmark::DoNotOptimize(bytes->as_slice().data());
        }
        state.SetBytesProcessed(state.iterations() * state.range(0));
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ReadBytesRange)->ArgName("bytes")->Arg(64)->Arg(2048)->UseRealTime();

}  // namespace

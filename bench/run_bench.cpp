// Whole runs over a large legacy page: decode, every selected rewrite,
// encode. Reports bytes per second of input.
#include <benchmark/benchmark.h>

#include "bench/bench_pages.h"
#include "bench/fresh_memory_main.h"
#include "engine/run_driver.h"

namespace zempral {
namespace {

void RunPage(benchmark::State& st, const std::string& page, Options options) {
  RunState state;
  state.BatchMode = true;
  state.Check1 = options;
  for (auto _ : st) {
    std::string out = RewriteBytes(state, page);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(page.size()));
  st.counters["ns_per_byte"] = benchmark::Counter(
      static_cast<double>(page.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Run(benchmark::State& st, Options options) {
  RunPage(st, bench::ConcatenatedCorpus(static_cast<size_t>(st.range(0))), options);
}

// Growth: the same mix of pages at 0.2, 2 and 20 MB.
void BM_Growth(benchmark::State& st) {
  RunPage(st, bench::SameMixPage(static_cast<size_t>(st.range(0))), AllOptions());
}

Options None() {
  Options o{};
  o[6] = 2;
  return o;
}

// The dense pages at 20 MB: the sample page repeated and the generated
// homepages, with all options, none, and (the sample page) each rewrite alone.
void BM_Dense(benchmark::State& st, const char* page, Options options) {
  RunPage(st, bench::NamedPage(page, 20000000), options);
}

Options Only(int k) {
  Options o = None();
  o[static_cast<size_t>(k)] = 1;
  return o;
}

BENCHMARK_CAPTURE(BM_Dense, sample_all, "sample", AllOptions())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_none, "sample", None())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, homepages_all, "homepages", AllOptions())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, homepages_none, "homepages", None())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_only_1, "sample", Only(1))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_only_2, "sample", Only(2))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_only_3, "sample", Only(3))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_only_5, "sample", Only(5))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_only_7, "sample", Only(7))->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Run, no_options, None())->Arg(2 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Growth)->Arg(200000)->Arg(2000000)->Arg(20000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Run, all_options, AllOptions())
    ->Arg(2 << 20)
    ->Arg(5 << 20)
    ->Arg(10 << 20)
    ->Arg(20 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zempral

int main(int argc, char** argv) { return zempral::bench::RunWithFreshMemory(argc, argv); }

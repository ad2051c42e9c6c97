// Whole runs over a large legacy page: decode, every selected rewrite,
// encode. Reports bytes per second of input.
#include <benchmark/benchmark.h>

#include "app/run_driver.h"
#include "bench/bench_pages.h"

namespace zempral {
namespace {

void BM_Run(benchmark::State& st, Options options) {
  const std::string page = bench::ConcatenatedCorpus(static_cast<size_t>(st.range(0)));
  RunState state;
  state.BatchMode = true;
  state.Check1 = options;
  for (auto _ : st) {
    std::string out = RewriteBytes(state, page);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(page.size()));
}

Options None() {
  Options o{};
  o[6] = 2;
  return o;
}

BENCHMARK_CAPTURE(BM_Run, no_options, None())->Arg(2 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Run, all_options, AllOptions())->Arg(2 << 20)->Arg(5 << 20)->Arg(10 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zempral

BENCHMARK_MAIN();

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

// Every option clear (kBoldHeadings greyed, as at start).
Options None() { return InitialOptions(); }

// The dense pages at 20 MB: the sample page repeated and the generated
// homepages, with all options, none, and (the sample page) each rewrite
// alone, as scripts/bench times them as whole processes. The corpus page
// at 20 MB is BM_Run's.
void BM_Dense(benchmark::State& st, const char* page, Options options) {
  RunPage(st, bench::NamedPage(page, 20000000), options);
}

Options Only(Option option) {
  Options o = None();
  SetOption(o, option, kTicked);
  return o;
}

BENCHMARK_CAPTURE(BM_Dense, sample_all, "sample", AllOptions())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_none, "sample", None())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, homepages_all, "homepages", AllOptions())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, homepages_none, "homepages", None())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_only_0, "sample", Only(Option::kGenerator))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_only_1, "sample", Only(Option::kFontBracketing))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_only_2, "sample", Only(Option::kBigSmall))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_only_3, "sample", Only(Option::kEmphasis))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_only_4, "sample", Only(Option::kTrim))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_only_5, "sample", Only(Option::kBoldCells))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_only_7, "sample", Only(Option::kCentering))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_only_8, "sample", Only(Option::kBlockquote))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dense, sample_only_9, "sample", Only(Option::kIneffective))->Unit(benchmark::kMillisecond);

// The worst case of the font size rewrites, with every option: nested and
// side-by-side font elements of mixed sizes and little else, at 10 and
// 20 MB (twice the page should take about twice the time).
void BM_NestedFonts(benchmark::State& st) {
  RunPage(st, bench::NamedPage("fonts", static_cast<size_t>(st.range(0))), AllOptions());
}
BENCHMARK(BM_NestedFonts)->Arg(10000000)->Arg(20000000)->Unit(benchmark::kMillisecond);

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

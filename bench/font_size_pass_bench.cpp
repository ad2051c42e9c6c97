// Font size rewrites on generated pages, each at a size and twice that size:
// the time should double with the number of font tags.
//
//   mixed     many short runs of equal sizes, runs broken by text and cells,
//             members with further attributes, nested font elements
//   one_run   one run of n members separated by spaces and line breaks
//   deep      n size-4 font elements nested in one another, then n of size 2
//
// Each iteration is a whole call on a fresh run state, tokenizing included,
// with the run's threads given (the listing, the check that every token
// stands alone and the split list read in stretches on them).
// On a shared machine compare the "min" rows of a run with repetitions, e.g.
//   --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "passes/font_size_pass.h"
#include "tokens/run_state.h"

namespace zempral {
namespace {

Text MixedPage(int64_t n) {
  Text page = u"<html><body>\r\n";
  for (int64_t i = 0; i < n; ++i) {
    page += u"<p><font size=2>a</font> <font size=\"-1\" color=red>b</font>\r\n<font size=2>c</font><br>";
    page += u"<font size=+1>d<font size=2>e</font>f</font><font size=4>g</font>x";
    page += u"<font color=blue><font size=3>h</font> <font size=3>i</font></font></p>\r\n";
    page += u"<table><tr><td><font size=2>j</font></td><td><font size=2>k</font></td></tr></table>\r\n";
  }
  page += u"</body></html>\r\n";
  return page;
}

Text OneRunPage(int64_t n) {
  Text page = u"<html><body>";
  for (int64_t i = 0; i < n; ++i) page += (i % 2 == 0) ? u"<font size=2>a</font> " : u"<font size=2>b</font>\r\n";
  page += u"</body></html>";
  return page;
}

Text DeepPage(int64_t n) {
  Text page = u"<html><body>";
  for (int64_t i = 0; i < n; ++i) page += u"<font size=4>a";
  for (int64_t i = 0; i < n; ++i) page += u"</font><font size=2>b";
  for (int64_t i = 0; i < n; ++i) page += u"</font>";
  page += u"</body></html>";
  return page;
}

// The number of font tags each generated unit adds.
constexpr int64_t kMixedTagsPerBlock = 22;
constexpr int64_t kOneRunTagsPerMember = 2;
constexpr int64_t kDeepTagsPerLevel = 4;

template <Text (*MakePage)(int64_t), int64_t kTagsPerUnit>
void BM_FontSizePass(benchmark::State& bench) {
  const int64_t n = bench.range(0);
  const int mode = static_cast<int>(bench.range(1));
  const int threads = static_cast<int>(bench.range(2));
  const Text page = MakePage(n);
  for (auto _ : bench) {
    RunState state;
    state.Threads = threads;
    Text document = page;
    state.SetOption(Option::kFontBracketing, mode & 1);
    state.SetOption(Option::kBigSmall, (mode >> 1) & 1);
    Run run(state, document);
    FontSizePass(run);
    benchmark::DoNotOptimize(document.data());
  }
  bench.counters["font_tags"] = static_cast<double>(n * kTagsPerUnit);
  bench.SetComplexityN(n * kTagsPerUnit);
}

double Fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

template <Text (*MakePage)(int64_t), int64_t kTagsPerUnit>
void Register(const char* name, std::vector<int64_t> sizes, std::vector<int64_t> modes, std::vector<int64_t> threads) {
  benchmark::RegisterBenchmark(name, BM_FontSizePass<MakePage, kTagsPerUnit>)
      ->ArgNames({"n", "mode", "threads"})
      ->ArgsProduct({std::move(sizes), std::move(modes), std::move(threads)})
      ->ComputeStatistics("min", Fastest)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace zempral

int main(int argc, char** argv) {
  using namespace zempral;
  Register<MixedPage, kMixedTagsPerBlock>("mixed", {4000, 8000}, {1, 2, 3}, {1, 8});
  Register<OneRunPage, kOneRunTagsPerMember>("one_run", {50000, 100000}, {3}, {1});
  Register<DeepPage, kDeepTagsPerLevel>("deep", {25000, 50000}, {3}, {1});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Options 9, 3 and 7 together on a generated page that is nearly all
// removals, moves and insertions: font elements around a lone break (each
// removal takes an emptied token to the front of the list), bold runs to
// merge, and centred paragraphs in runs of four (each run gets a center
// element inserted before its first block and after its last).
//
// The argument is the number of font-around-break pairs; the page carries
// half as many centred paragraphs. Linear work shows about twice the time
// for twice the page, from 50,000 to 100,000 pairs and again to 200,000; the
// smallest page's tokens nearly fit in a large last-level cache, so its time
// can be a little lower than its share. Each of the three rewrites of
// options 9, 7 and 8 is also timed alone.
#include <benchmark/benchmark.h>

#include "engine/run_driver.h"
#include "tokens/run_state.h"

namespace zempral {
namespace {

Text MakePage(int64_t font_pairs) {
  Text page = u"<html><head><title>t</title></head><body>\r\n";
  const int64_t paragraphs = font_pairs / 2;
  for (int64_t k = 0; k < paragraphs; ++k) {
    page += u"<p align=\"center\"><b>bold</b><font size=2><br></font>text</p>\r\n";
    page += u"<font color=red><br>\r\n</font>\r\n";
    if (k % 4 == 3) page += u"<p>plain</p>\r\n";
  }
  page += u"</body></html>\r\n";
  return page;
}

void BM_RemoveMergeCentre(benchmark::State& bench) {
  const Text page = MakePage(bench.range(0));
  for (auto _ : bench) {
    RunState state;
    state.Check1 = Options{};
    for (const Option option : {Option::kIneffective, Option::kEmphasis, Option::kCentering}) {
      state.SetOption(option, kTicked);
    }
    Text document = page;
    RunPasses(state, document);
    benchmark::DoNotOptimize(document.data());
  }
  bench.SetComplexityN(bench.range(0));
  bench.counters["page_chars"] = static_cast<double>(page.size());
}

BENCHMARK(BM_RemoveMergeCentre)->Arg(50'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->Complexity();

// Blockquote elements, mostly nested two deep, around paragraphs, between
// plain lines: `quotes` of them.
Text MakeQuotePage(int64_t quotes) {
  Text page = u"<html><head><title>t</title></head><body>\r\n";
  for (int64_t k = 0; k < quotes; ++k) {
    page += k % 3 == 0 ? u"<blockquote><p>quoted</p></blockquote>\r\n"
                       : u"<BLOCKQUOTE><blockquote cite=\"x\">deeper</blockquote></BLOCKQUOTE>\r\n";
    page += u"<p>plain <b>text</b> and <a href=\"x\">a link</a></p>\r\n";
  }
  page += u"</body></html>\r\n";
  return page;
}

// One rewrite alone, tokenizing and joining included: options 9 and 7 on
// the page above, option 8 on a page of quotes. The second argument is the
// number of font-around-break pairs, or of quotes.
void BM_OneRewrite(benchmark::State& bench) {
  const auto option = static_cast<size_t>(bench.range(0));
  const Text page = option == 8 ? MakeQuotePage(bench.range(1)) : MakePage(bench.range(1));
  for (auto _ : bench) {
    RunState state;
    state.Check1 = Options{};
    state.SetOption(static_cast<Option>(option), kTicked);
    Text document = page;
    RunPasses(state, document);
    benchmark::DoNotOptimize(document.data());
  }
  bench.counters["page_chars"] = static_cast<double>(page.size());
}

BENCHMARK(BM_OneRewrite)->Args({9, 200'000})->Args({7, 200'000})->Args({8, 200'000})->Unit(benchmark::kMillisecond);

// Option 7 alone on a run of two centred paragraphs that stays open over
// `ends` body end tags, each of which closes it again: the walk looks for
// the next one between the same two candidates each time. Linear work
// shows twice the time for twice the tags.
void BM_BodyEndsInOpenRun(benchmark::State& bench) {
  Text page = u"<html><body><p align=\"center\">a<p align=\"center\">b";
  for (int64_t k = 0; k < bench.range(0); ++k) page += u"</body>x";
  page += u"<p>c</body></html>";
  for (auto _ : bench) {
    RunState state;
    state.Check1 = Options{};
    state.SetOption(Option::kCentering, kTicked);
    Text document = page;
    RunPasses(state, document);
    benchmark::DoNotOptimize(document.data());
  }
  bench.SetComplexityN(bench.range(0));
}

BENCHMARK(BM_BodyEndsInOpenRun)->Arg(100'000)->Arg(200'000)->Arg(400'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace zempral

BENCHMARK_MAIN();

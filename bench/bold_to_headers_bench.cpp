// Bold cells to header cells with headings, on generated pages at size N
// and 2N: the times should about double. Each shape stresses one part of the
// walk: the mixed page both rewrites, one bold element around every
// paragraph the step's moves, a deep stack of unclosed tags the level scan
// and the pop, a bold paragraph full of images the moves out of a heading.
#include <benchmark/benchmark.h>

#include <string>

#include "passes/bold_to_headers.h"
#include "tokens/tokenizer.h"

namespace {

using zempral::Text;

Text Repeat(const Text& block, int64_t times) {
  Text out;
  out.reserve(block.size() * static_cast<size_t>(times));
  for (int64_t n = 0; n < times; ++n) out += block;
  return out;
}

const Text kHead = u"<html><body>\r\n";
const Text kTail = u"</body></html>\r\n";

// `cells` bold cells (half convert, half are too short to), `paragraphs` bold
// paragraphs of four kinds, with line breaks between.
Text MixedPage(int64_t cells, int64_t paragraphs) {
  const Text rows =
      Repeat(u"<tr><td align=\"center\"><b>\x898B\x51FA\x3057</b></td><td><b>\x5024</b></td></tr>\r\n", cells / 2);
  const Text paras = Repeat(
      u"<b><p>\x672C\x6587</p></b>\r\n"
      u"<b>\r\n<p align=center><font size=5>\x898B\x51FA\x3057</font></p>\r\n</b><br>\r\n"
      u"<b><p>A</p>\r\n<p><img src=a.gif><i>B</i></p></b>\r\n"
      u"<small><b>x<p>T<br>U</p></b></small>\r\n",
      paragraphs / 5);  // five paragraphs per block
  return kHead + u"<table>\r\n" + rows + u"</table>\r\n" + paras + kTail;
}

Text OneBoldAroundAll(int64_t paragraphs) {
  return kHead + u"<b>\r\n" + Repeat(u"<p>\x672C\x6587</p>\r\n", paragraphs) + u"</b>\r\n" + kTail;
}

Text DeepStack(int64_t units) {
  return kHead + Repeat(u"line<br>\r\n<img src=a.gif></font>\r\n<b><p>T</p></b>\r\n", units) + kTail;
}

Text ImageParagraph(int64_t images) {
  return kHead + u"<b><p>" + Repeat(u"<img src=a.gif>\r\n", images) + u"</p></b>\r\n" + kTail;
}

void Run(benchmark::State& state, const Text& page) {
  int64_t tokens = 0;
  for (auto _ : state) {
    state.PauseTiming();
    zempral::RunState run_state;
    Text document = page;
    zempral::Tokenize(run_state, document);
    tokens = run_state.TokenList.Size();
    run_state.SetOption(zempral::Option::kBoldHeadings, zempral::kTicked);
    zempral::Run run(run_state, document);
    state.ResumeTiming();
    zempral::BoldToHeaders(run);
    benchmark::DoNotOptimize(document.data());
  }
  state.counters["tokens"] = static_cast<double>(tokens);
}

void BM_MixedPage(benchmark::State& state) { Run(state, MixedPage(state.range(0), state.range(1))); }
void BM_OneBoldAroundAll(benchmark::State& state) { Run(state, OneBoldAroundAll(state.range(0))); }
void BM_DeepStack(benchmark::State& state) { Run(state, DeepStack(state.range(0))); }
void BM_ImageParagraph(benchmark::State& state) { Run(state, ImageParagraph(state.range(0))); }

BENCHMARK(BM_MixedPage)->Args({25000, 10000})->Args({50000, 20000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneBoldAroundAll)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepStack)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageParagraph)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

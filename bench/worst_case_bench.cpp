// Generated worst cases, each run with all ten options at a size and twice
// that size: the time must roughly double (linear growth), never square.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/fresh_memory_main.h"
#include "engine/run_driver.h"

namespace zempral {
namespace {

std::string Repeat(const std::string& s, int64_t n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out += s;
  return out;
}

using Maker = std::string (*)(int64_t n);

// n is the unit count of each shape; sizes are chosen so that the larger
// argument is the size the performance targets name.
std::string SpacesAndLineBreaks(int64_t n) {
  return "<html><body><p>" + Repeat("  \r\n \r\n\r\n   ", n) + "x<br></body></html>";
}
std::string TinyTags(int64_t n) { return "<html>" + Repeat("<b>", n) + "</html>"; }
std::string OneHugeTag(int64_t n) {
  return "<html><p class=\"" + std::string(static_cast<size_t>(n), 'a') + "\">x</p></html>";
}
std::string NestedFonts(int64_t n) {
  return "<html><body>" + Repeat("<font size=2>", n) + "x" + Repeat("</font>", n) + "</body></html>";
}
std::string FontAroundBreak(int64_t n) {
  return "<html><body>" + Repeat("<font color=red><br></font>\r\n", n) + "</body></html>";
}
std::string CentredRuns(int64_t n) {
  return "<html><body>" + Repeat("<p align=\"center\">a</p>\r\n<p align=\"center\">b</p>\r\n<p>c</p>\r\n", n) +
         "</body></html>";
}
std::string BoldCells(int64_t n) {
  return "<html><body><table>" + Repeat("<tr><td align=\"center\"><b>cell</b></td></tr>\r\n", n) +
         "</table></body></html>";
}
std::string UnbalancedFonts(int64_t n) {
  return "<html><body><font size=3>" + Repeat("<font size=2>a</font> <font size=2>b</font>\r\n", n) + "</body></html>";
}

// Font elements of mixed sizes nested in one another and side by side:
// runs to bracket inside elements to convert, a unit of 107 bytes.
std::string NestedAndSiblingFonts(int64_t n) {
  return "<html><body>" +
         Repeat(
             "<font size=4><font size=2>a</font> <font size=2>b</font><font size=3><font "
             "size=+1>c</font></font></font>\r\n",
             n) +
         "</body></html>";
}

void BM_WorstCase(benchmark::State& st, Maker make) {
  const std::string page = make(st.range(0));
  RunState state;
  state.BatchMode = true;
  state.Check1 = AllOptions();
  for (auto _ : st) {
    std::string out = RewriteBytes(state, page);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(page.size()));
  st.counters["input_bytes"] = static_cast<double>(page.size());
}

#define ZEMPRAL_WORST_CASE(name, maker, n) \
  BENCHMARK_CAPTURE(BM_WorstCase, name, maker)->Arg((n) / 2)->Arg(n)->Unit(benchmark::kMillisecond)

// A unit of the spaces and line breaks is 12 bytes, of the unbalanced fonts 45.
ZEMPRAL_WORST_CASE(spaces_and_line_breaks_20MB, SpacesAndLineBreaks, (20 << 20) / 12);
ZEMPRAL_WORST_CASE(tiny_tags_1M, TinyTags, 1000000);
ZEMPRAL_WORST_CASE(one_tag_5MB, OneHugeTag, 5 << 20);
ZEMPRAL_WORST_CASE(nested_fonts_100k, NestedFonts, 100000);
ZEMPRAL_WORST_CASE(font_around_break_100k, FontAroundBreak, 100000);
ZEMPRAL_WORST_CASE(centred_runs_50k, CentredRuns, 50000);
ZEMPRAL_WORST_CASE(bold_cells_50k, BoldCells, 50000);
ZEMPRAL_WORST_CASE(unbalanced_fonts_20MB, UnbalancedFonts, (20 << 20) / 45);
ZEMPRAL_WORST_CASE(nested_and_sibling_fonts_20MB, NestedAndSiblingFonts, (20 << 20) / 107);

}  // namespace
}  // namespace zempral

int main(int argc, char** argv) { return zempral::bench::RunWithFreshMemory(argc, argv); }

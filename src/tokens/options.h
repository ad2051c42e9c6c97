// The ten options of a run: their captions and design values. The captions
// also appear in the status line while each rewrite runs.
#pragma once

#include <array>
#include <cstddef>

#include "tokens/text.h"

namespace zempral {

constexpr int kOptionCount = 10;

// The ten options by name; each one's number is its place in Options, in
// kOptionTable and on the window, and its status kind.
enum class Option : int {
  kGenerator = 0,       // the generator's <meta> tag goes (done by the tokenizer)
  kFontBracketing = 1,  // font sizes: one <font size> around a run of them
  kBigSmall = 2,        // font sizes: <big> and <small> for relative sizes
  kEmphasis = 3,        // <b><i><strong><em> merged and dropped where they add nothing
  kTrim = 4,            // some spaces and line breaks go (done by the tokenizer)
  kBoldCells = 5,       // a cell that is bold all through becomes <th>
  kBoldHeadings = 6,    // a bold paragraph becomes a heading; only with kBoldCells
  kCentering = 7,       // align="center" and <center> merged
  kBlockquote = 8,      // <blockquote> becomes <ul>
  kIneffective = 9,     // tags that change nothing go
};

// What an option holds.
inline constexpr int kClear = 0;
inline constexpr int kTicked = 1;
inline constexpr int kGreyed = 2;  // shown but not available; only kBoldHeadings

// Each option holds kClear, kTicked or kGreyed, at its Option's number.
using Options = std::array<int, kOptionCount>;

constexpr size_t IndexOf(Option option) { return static_cast<size_t>(option); }
constexpr int ValueOf(const Options& options, Option option) { return options[IndexOf(option)]; }
constexpr bool Ticked(const Options& options, Option option) { return ValueOf(options, option) == kTicked; }
constexpr bool Greyed(const Options& options, Option option) { return ValueOf(options, option) == kGreyed; }
constexpr bool Clear(const Options& options, Option option) { return ValueOf(options, option) == kClear; }
constexpr void SetOption(Options& options, Option option, int value) { options[IndexOf(option)] = value; }

struct OptionInfo {
  int index;
  TextView caption;
  int initial;
};

inline constexpr std::array<OptionInfo, kOptionCount> kOptionTable = {{
    {0, u"<meta name=\"GENERATOR\" content=\"…\">を削る", 0},
    {1, u"フォントサイズ－外括り", 0},
    {2, u"フォントサイズ－<big><small>変換", 0},
    {3, u"<b><i><strong><em>の最適化", 0},
    {4, u"一部のスペース・改行を削除", 0},
    {5, u"<b><strong>を<td>に埋め込んで<th>にする。(注意)", 0},
    {6, u"<b><strong><font size=[n]>を<p>に埋め込んで<h[7-n]>にする。(注意)", 2},
    {7, u"align=\"center\"と<center>タグの最適化", 0},
    {8, u"<blockquote>を<ul>にする。(注意)", 0},
    {9, u"影響のないタグを削る", 0},
}};

// The design values: all clear, kBoldHeadings greyed.
constexpr Options InitialOptions() {
  Options o{};
  for (const auto& info : kOptionTable) o[info.index] = info.initial;
  return o;
}

// Every option ticked, as batch mode runs.
constexpr Options AllOptions() {
  Options o{};
  for (int& v : o) v = 1;
  return o;
}

// The extra rewrites, each off unless chosen, run after the ten in this
// order. Their names are the spellings of the command line and the report;
// their status kinds are kExtraKind + index, and their captions the string
// resources kExtraCaptions + index.
inline constexpr std::array<const char*, 7> kExtraNames = {"newlines", "comments", "spaces", "quotes",
                                                           "defaults", "endtags",  "doctags"};
constexpr int kExtraCount = static_cast<int>(kExtraNames.size());
constexpr int kExtraKind = 10;
constexpr int kExtraCaptions = 20000;
using Extras = std::array<bool, kExtraCount>;

// Status kinds (see StatusText and Reporter::StatusFigures): a rewrite's is
// its option's number (StatusKindOf) or kExtraKind + the extra's index; the
// tokenizing and the end of the run have their own.
inline constexpr int kTokenizingStatus = -1;
inline constexpr int kEndStatus = -2;
constexpr int StatusKindOf(Option option) { return static_cast<int>(option); }
constexpr int StatusKindOfExtra(int extra) { return kExtraKind + extra; }

}  // namespace zempral

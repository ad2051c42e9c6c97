// The ten options of a run: their captions and design values. The captions
// also appear in the status line while each rewrite runs.
#pragma once

#include <array>

#include "tokens/text.h"

namespace zempral {

constexpr int kOptionCount = 10;

// Each option holds 0 (clear), 1 (ticked) or 2 (greyed; only option 6).
using Options = std::array<int, kOptionCount>;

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

// The design values: all clear, option 6 greyed.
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

}  // namespace zempral

// Extra rewrite "spaces": runs of white space in text become one character,
// and white space alone between two block-level tags goes.
//
// A browser shows a run of spaces, tabs and line breaks in ordinary text
// as one space, or as one line break where the run holds one (which
// matters between Japanese characters), and shows nothing for white space
// alone between two blocks. So, in text the extra walk leaves free:
//   - a run of two or more such characters becomes its first line break
//     (CR LF, LF or CR, as it stands), or a space when it holds none;
//   - a text of white space alone goes when the tags on both sides are
//     block-level: p, div, table, tr, td, th, ul, ol, li, h1-h6, hr, br,
//     center, blockquote, form, head, body, html, frameset, frame, dl, dt,
//     dd (start or end tags), and title, meta and link while the page is
//     still in its head (in the body they stand among the text, and the
//     space between two of them shows).
// Style sheets can make any element keep its white space or show blocks
// inline: a page whose tags, scripts or style elements say "white-space"
// anywhere is left alone, and one whose tags, scripts or style elements
// say "display" keeps its white space between blocks (the page's text
// saying it changes nothing). Full-width spaces are characters like any
// other and stay.
#include <algorithm>
#include <optional>
#include <span>

#include "passes/extra_frame.h"
#include "passes/extras.h"

namespace zempral {

namespace {

constexpr TextView kBlocks[] = {u"p",    u"div",  u"table",    u"tr",     u"td",         u"th",   u"ul",
                                u"ol",   u"li",   u"h1",       u"h2",     u"h3",         u"h4",   u"h5",
                                u"h6",   u"hr",   u"br",       u"center", u"blockquote", u"form", u"head",
                                u"body", u"html", u"frameset", u"frame",  u"dl",         u"dt",   u"dd"};
constexpr TextView kHeadBlocks[] = {u"title", u"meta", u"link"};
// What may stand in the head before the body begins.
constexpr TextView kHeadContent[] = {u"html", u"head",  u"title",  u"meta",    u"link",
                                     u"base", u"style", u"script", u"noscript"};

// Whether the token is a tag that white space alone next to may go.
bool IsBlockTag(const std::optional<TextView>& token, bool in_head) {
  if (!token) return false;
  const ElementTag tag = ReadElementTag(*token);
  return ElementIn(tag, kBlocks) || (in_head && ElementIn(tag, kHeadBlocks));
}

// The text with each run of white space of two or more characters made
// one, into `out`; false when there is none.
bool CollapseRuns(TextView text, Text& out) {
  out.clear();
  bool changed = false;
  size_t i = 0;
  while (i < text.size()) {
    if (!IsSpace(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = i;
    size_t line_break = kNpos;
    while (end < text.size() && IsSpace(text[end])) {
      if (line_break == kNpos && (text[end] == u'\r' || text[end] == u'\n')) line_break = end;
      ++end;
    }
    TextView one = text.substr(i, end - i);
    if (line_break != kNpos) {
      const bool crlf = text[line_break] == u'\r' && line_break + 1 < end && text[line_break + 1] == u'\n';
      one = text.substr(line_break, crlf ? 2 : 1);
    } else if (one.size() > 1) {
      one = u" ";
    }
    changed = changed || one.size() < end - i;
    out.append(one);
    i = end;
  }
  return changed;
}

}  // namespace

void ExtraSpaces(Run& run) {
  RunState& state = run.State();
  TokenStore& list = state.TokenList;
  // What the page says of white space is read once the list is open, at
  // its first token; a page left alone ends the walk there.
  bool collapse = true, drop = true, in_head = true;
  Text joined, changed;
  RunExtra(run, ExtraRewrite::kSpaces, [&](int64_t i, const ExtraSpan& span, ExtraWalk& walk) {
    if (i == 0) {
      collapse = !StyleMaySay(list, u"white-space");
      drop = collapse && !StyleMaySay(list, u"display");
    }
    const TextView token = list.At(i);
    if (!collapse || span.kind != ExtraSpan::kFree || token.empty()) return collapse ? span.last : list.LastIndex();
    if (!span.text) {
      const ElementTag tag = ReadElementTag(token);
      if ((!tag.name.empty() && !ElementIn(tag, kHeadContent)) || (tag.end && ElementIs(tag, u"head"))) in_head = false;
      return span.last;
    }
    // Texts side by side (where a comment went) are read as one; the walk
    // reads no state from text, so they are all free.
    int64_t last = i;
    joined.assign(token);
    while (last < list.LastIndex() && KindAt(list, last + 1) == TokenKind::kText) {
      walk.From(++last);
      joined.append(list.At(last));
    }
    const bool blank = std::ranges::all_of(joined, IsSpace);
    if (!blank) in_head = false;
    const bool gone =
        blank && drop && IsBlockTag(list.Peek(i - 1), in_head) && IsBlockTag(list.Peek(last + 1), in_head);
    // CollapseRuns writes the whole text, changed or not.
    if (gone || CollapseRuns(joined, changed) || last > i) {
      list.Set(i, gone ? TextView() : TextView(changed));
      for (int64_t k = i + 1; k <= last; ++k) list.Set(k, TextView());
    }
    return last;
  });
}

}  // namespace zempral

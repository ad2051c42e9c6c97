// Extra rewrite "comments": comments are taken out.
//
// A comment runs from "<!--" to the first "-->" (or "--!>"), over as many
// tokens as it takes; a browser shows nothing of it. It goes whole, and the
// text that follows its end in the same token stays. Kept are:
//   - conditional comments and server-side includes ("<!--[if", "<!--[endif",
//     "<!--<![endif]-->", "<!--#"): other programs act on them;
//   - comments in raw blocks, style and other text-only elements and
//     preformatted elements (the extra walk never offers them);
//   - a comment with no end, or one that ends inside a tag;
//   - a comment whose removal would join the texts around it with no white
//     space between ("。<!-- -->sakura"): a browser shapes one text as a
//     whole, so the characters on either side of the seam can come out
//     spaced otherwise, and the texts could be read as one character
//     reference ("&am<!-- -->p;" shows "&amp;", not "&").
#include "passes/extra_frame.h"
#include "passes/extras.h"

namespace zempral {

namespace {

// Whether taking out the comment of `span`, from token i, would join the
// text of token `before` (the last token before it that is not empty, -1
// for none) to the text after it with no white space between.
bool JoinsText(const TokenStore& list, int64_t before, const ExtraSpan& span) {
  if (before < 0 || KindAt(list, before) != TokenKind::kText || IsSpace(list.At(before).back())) return false;
  // The rest of the last token is text, as the comment ends cleanly.
  const TextView rest = list.At(span.last).substr(span.end);
  const TextView next =
      rest.empty() && span.last < list.LastIndex() && IsText(list, span.last + 1) ? list.At(span.last + 1) : rest;
  return !next.empty() && !IsSpace(next.front());
}

}  // namespace

void ExtraComments(Run& run) {
  RunState& state = run.State();
  TokenStore& list = state.TokenList;
  int64_t before = -1;
  RunExtra(run, ExtraRewrite::kComments, [&](int64_t i, const ExtraSpan& span, ExtraWalk&) {
    if (span.kind == ExtraSpan::kComment && span.removable && !JoinsText(list, before, span)) {
      for (int64_t k = i; k < span.last; ++k) list.Set(k, TextView());
      list.Set(span.last, Text(list.At(span.last).substr(span.end)));
    }
    if (!list.At(span.last).empty()) before = span.last;
    return span.last;
  });
}

}  // namespace zempral

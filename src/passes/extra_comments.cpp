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
//   - a comment whose removal would join the text around it into a
//     character reference ("&am<!-- -->p;" shows "&amp;", not "&").
#include "passes/extra_frame.h"
#include "passes/extras.h"

namespace zempral {

namespace {

constexpr bool IsReferenceChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'#';
}

// Whether `before` ends in an "&" and the letters, digits and "#" after
// it: text that would read on into what follows it.
bool EndsInReference(TextView before) {
  size_t k = before.size();
  while (k > 0 && IsReferenceChar(before[k - 1])) --k;
  return k > 0 && before[k - 1] == u'&';
}

}  // namespace

void ExtraComments(Run& run) {
  RunState& state = run.State();
  TokenStore& list = state.TokenList;
  RunExtra(run, 1, [&](int64_t i, const ExtraSpan& span, ExtraWalk&) {
    if (span.kind != ExtraSpan::kComment || !span.removable) return span.last;
    // The text that would come to stand after the text before it.
    const TextView rest = list.At(span.last).substr(span.end);
    const std::optional<TextView> next = rest.empty() ? list.Peek(span.last + 1) : rest;
    const bool joins = i > 0 && list.Type(i - 1).kind == TokenKind::kText && EndsInReference(list.At(i - 1)) && next &&
                       !next->empty() && (IsReferenceChar(next->front()) || next->front() == u';');
    if (!joins) {
      for (int64_t k = i; k < span.last; ++k) list.Set(k, TextView());
      list.Set(span.last, Text(rest));
    }
    return span.last;
  });
}

}  // namespace zempral

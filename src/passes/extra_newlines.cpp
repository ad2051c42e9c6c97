// Extra rewrite "newlines": every CR LF becomes LF.
//
// A browser turns each CR LF of a page into LF before it reads anything
// else, so the page it reads is the same. Only tokens the extra walk leaves
// free change (text and tags); raw blocks, style and other text-only
// elements, preformatted elements and comments keep their line breaks, and
// so does the text before the first tag. Lone CRs and LFs stay as they are.
#include "passes/extra_frame.h"
#include "passes/extras.h"

namespace zempral {

void ExtraNewlines(Run& run) {
  RunState& state = run.State();
  TokenStore& list = state.TokenList;
  Text changed;
  RunExtra(run, ExtraRewrite::kNewlines, [&](int64_t i, const ExtraSpan& span, ExtraWalk&) {
    const TextView token = list.At(i);
    size_t cr = span.kind == ExtraSpan::kFree ? FindChar(token, u'\r') : kNpos;
    changed.clear();
    size_t from = 0;
    for (; cr != kNpos; cr = FindChar(token, u'\r', cr + 1)) {
      if (cr + 1 < token.size() && token[cr + 1] == u'\n') {
        changed.append(token.substr(from, cr - from));
        from = cr + 1;  // the LF
      }
    }
    if (from > 0) {
      changed.append(token.substr(from));
      list.Set(i, changed);
    }
    return span.last;
  });
}

}  // namespace zempral

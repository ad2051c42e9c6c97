// Extra rewrite "quotes": the quotes around attribute values that need none.
//
// In a start tag, a value in double or single quotes made only of ASCII
// letters, digits, "-", ".", "_" and ":" (never empty) loses its quotes
// when a space, tab, line break or the tag's closing ">" follows the
// closing quote: a browser reads the bare value up to that character, so
// it reads the same value. A value followed by "/" keeps them ("a=x/>"
// would read "x/").
//
// The tag is read as a browser reads it, attribute by attribute; a tag
// that holds a quote anywhere else (in a name, in a bare value, one with
// no closing quote because the tokenizer ended the tag at a ">" inside it)
// or a "<" in a name is left whole. Letter case, attribute order and
// everything but the quotes stay. Only tags the extra walk leaves free are
// read, so no raw block, comment or doctype is touched.
#include <algorithm>

#include "passes/extra_frame.h"
#include "passes/extras.h"

namespace zempral {

namespace {

constexpr bool IsBareValueChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' ||
         c == u'_' || c == u':';
}

// The start tag `tag` (its name read, `from` just after it) without the
// quotes that need not be there, into `out`; false when nothing changes or
// the tag is not read cleanly.
bool Unquote(TextView tag, size_t from, Text& out) {
  const size_t n = tag.size() - 1;  // the closing ">"
  out.clear();
  bool changed = false;
  size_t copied = 0;
  const bool clean = ForEachAttribute(tag, from, [&](const TagAttribute& a) {
    const bool follows_cleanly = a.end == n || IsSpace(tag[a.end]);
    if (a.quote != 0 && !a.value.empty() && follows_cleanly && std::ranges::all_of(a.value, IsBareValueChar)) {
      // Everything up to the opening quote, then the value alone.
      out.append(tag.substr(copied, a.value_begin - 1 - copied));
      out.append(a.value);
      copied = a.end;
      changed = true;
    }
    return true;
  });
  out.append(tag.substr(copied));
  return clean && changed;
}

}  // namespace

void ExtraQuotes(Run& run) {
  RunState& state = run.State();
  TokenStore& list = state.TokenList;
  Text changed;
  RunExtra(run, ExtraRewrite::kQuotes, [&](int64_t i, const ExtraSpan& span, ExtraWalk&) {
    const TextView token = list.At(i);
    if (span.kind == ExtraSpan::kFree && token.size() > 3 && token[0] == u'<' && token.back() == u'>' &&
        (FindChar(token, u'"') != kNpos || FindChar(token, u'\'') != kNpos)) {
      const ElementTag tag = ReadElementTag(token);
      const bool plain_name = !tag.name.empty() && !tag.end && tag.name.find_first_of(u"\"'") == kNpos;
      if (plain_name && Unquote(token, tag.name.size() + 1, changed)) list.Set(i, changed);
    }
    return span.last;
  });
}

}  // namespace zempral

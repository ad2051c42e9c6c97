// Extra rewrite "doctags": html, head and body start tags a browser would
// supply go.
//
// A browser makes the html, head and body elements of every page itself
// when their start tags are missing, and puts what follows where the tags
// would have put it. A start tag with no attributes ("<html>", "<HEAD >")
// goes where leaving it out changes nothing of the page:
//   <html>  when the next token, past white space alone (which a browser
//           skips there), is an element's start tag, the end tag of head,
//           body, html or br, or text: not a comment, which would then
//           stand before the html element, nor a doctype, which would then
//           come first and could switch the page out of quirks mode;
//   <head>  when the next token is an element's start tag or </head>: white
//           space or a comment right after it would stand outside the head;
//   <body>  when the next token is an element's start tag or text that
//           does not begin with white space, except the elements a browser
//           then puts into the head (meta, link, script, style, template,
//           noscript, title, base, basefont, bgsound, noframes) and
//           frameset and frame. On a page with a frameset the body start
//           tag stays: it keeps a later frameset from taking the body's
//           place.
// A start tag that comes after its element was made is skipped by a
// browser, and goes by the same rules. Text after a tag that goes never
// joins text before it. Tags inside the parts of a page no extra changes
// stay.
#include "passes/extra_frame.h"
#include "passes/extras.h"

namespace zempral {

namespace {

constexpr TextView kDocumentTags[] = {u"html", u"head", u"body"};
// What a browser puts into the head when it comes before the body's start.
constexpr TextView kNotFirstInBody[] = {u"meta",  u"link", u"script",   u"style",   u"template", u"noscript",
                                        u"title", u"base", u"basefont", u"bgsound", u"noframes", u"frameset",
                                        u"frame", u"head", u"html",     u"body"};
constexpr TextView kEndsBeforeHtml[] = {u"head", u"body", u"html", u"br"};

// Whether the tag holds nothing but its name (and white space).
bool Bare(TextView token, const ElementTag& tag) {
  for (size_t k = tag.name.size() + 1; k + 1 < token.size(); ++k) {
    if (!IsSpace(token[k])) return false;
  }
  return true;
}

}  // namespace

void ExtraDocTags(Run& run) {
  RunState& state = run.State();
  TokenStore& list = state.TokenList;
  bool frameset = false;
  RunExtra(run, ExtraRewrite::kDocTags, [&](int64_t i, const ExtraSpan& span, ExtraWalk&) {
    if (i == 0) frameset = PageSays(list, u"<frameset");
    const TextView token = list.At(i);
    if (span.kind != ExtraSpan::kFree || span.text) return span.last;
    const ElementTag tag = ReadElementTag(token);
    if (tag.end || !ElementIn(tag, kDocumentTags) || !Bare(token, tag)) return span.last;
    int64_t k = i + 1;
    if (ElementIs(tag, u"html")) {
      while (k <= list.LastIndex() && IsBlankText(list, k)) ++k;
    }
    const std::optional<TextView> next = list.Peek(k);
    if (!next || next->empty()) return span.last;  // the end of the page
    const bool text = IsText(list, k);
    // A text right after the tag would join the text before it.
    if (text && k == i + 1 && (i == 0 || IsText(list, i - 1))) return span.last;
    const ElementTag after = text || next->back() != u'>' ? ElementTag{} : ReadElementTag(*next);
    const bool start = !after.name.empty() && !after.end;
    bool goes = false;
    if (ElementIs(tag, u"html")) {
      goes = text || start || (after.end && ElementIn(after, kEndsBeforeHtml));
    } else if (ElementIs(tag, u"head")) {
      goes = start || (after.end && ElementIs(after, u"head"));
    } else {
      goes = !frameset && ((text && !IsSpace(next->front())) || (start && !ElementIn(after, kNotFirstInBody)));
    }
    if (goes) list.Set(i, TextView());
    return span.last;
  });
}

}  // namespace zempral

// Extra rewrite "defaults": attributes that say what a browser assumes
// without them go.
//
// The attributes, each where its value (ignoring ASCII case) is the one a
// browser takes when the attribute is missing:
//   script  language="JavaScript"  (a browser reads a language as the type
//                                   "text/" + language: JavaScript)
//           type="text/javascript" (unless the script also names another
//                                   language, which a missing type would
//                                   let speak)
//   style   type="text/css"
//   link    type="text/css" with rel="stylesheet" (the type only tells
//                                   whether to fetch a style sheet at all)
//   form    method="get", enctype="application/x-www-form-urlencoded"
//   input   type="text"
//   button  type="submit"
//   td, th  colspan="1", rowspan="1"
// None of them changes how a page shows in quirks or in standards mode;
// what can tell them apart is a style sheet or script that looks at the
// attribute itself, so an attribute stays on a page that says "[" and its
// name anywhere ("input[type=text]"), and every one stays on a page that
// says "Attribute(" (getAttribute, hasAttribute). A style sheet in another
// file is not read.
//
// The tag is read as a browser reads it (as the quotes rewrite does), and
// left whole when it is not read cleanly or names one of these attributes
// (or rel) twice (the second would then count). The attribute goes with the white space before
// it when white space or the tag's ">" follows it; before a "/" or another
// attribute, that white space stays. Everything else in the tag stays as it
// is. The start tag of a script raw block changes, never its content.
#include <algorithm>
#include <array>
#include <optional>

#include "passes/extra_frame.h"
#include "passes/extras.h"

namespace zempral {

namespace {

struct Default {
  TextView element;
  TextView attribute;
  TextView value;
};
constexpr Default kDefaults[] = {
    {u"script", u"language", u"javascript"},
    {u"script", u"type", u"text/javascript"},
    {u"style", u"type", u"text/css"},
    {u"link", u"type", u"text/css"},
    {u"form", u"method", u"get"},
    {u"form", u"enctype", u"application/x-www-form-urlencoded"},
    {u"input", u"type", u"text"},
    {u"button", u"type", u"submit"},
    {u"td", u"colspan", u"1"},
    {u"td", u"rowspan", u"1"},
    {u"th", u"colspan", u"1"},
    {u"th", u"rowspan", u"1"},
};
// The attributes looked at, and what selects them in a style sheet.
constexpr TextView kNames[] = {u"language", u"type", u"method", u"enctype", u"colspan", u"rowspan", u"rel"};
constexpr TextView kSelected[] = {u"[language", u"[type", u"[method", u"[enctype", u"[colspan", u"[rowspan", u"[rel"};
constexpr size_t kCount = std::size(kNames);

size_t NameIndex(TextView name) {
  for (size_t k = 0; k < kCount; ++k) {
    if (EqualsLower(name, kNames[k])) return k;
  }
  return kCount;
}

class Defaults {
 public:
  explicit Defaults(const TokenStore& list) {
    const bool read = PageSays(list, u"Attribute(");
    for (size_t k = 0; k < kCount; ++k) kept_[k] = read || PageSays(list, kSelected[k]);
  }

  // The start tag `tag` of element `element` without its default
  // attributes, into `out`; false when nothing goes.
  bool Strip(TextView tag, const ElementTag& element, Text& out) {
    const size_t from = element.name.size() + 1;
    // The attributes looked at, each once at the most.
    found_.fill(std::nullopt);
    const bool once = ForEachAttribute(tag, from, [this](const TagAttribute& a) {
      const size_t k = NameIndex(a.name);
      if (k == kCount) return true;
      if (found_[k]) return false;
      found_[k] = a;
      return true;
    });
    if (!once) return false;
    const size_t n = tag.size() - 1;  // the closing ">"
    out.clear();
    size_t copied = 0;
    ForEachAttribute(tag, from, [&](const TagAttribute& a) {
      if (!Goes(element, a)) return true;
      size_t cut = a.begin;
      if (a.end == n || IsSpace(tag[a.end])) {
        while (cut > copied && IsSpace(tag[cut - 1])) --cut;
      }
      out.append(tag.substr(copied, cut - copied));
      copied = a.end;
      return true;
    });
    if (copied == 0) return false;
    out.append(tag.substr(copied));
    return true;
  }

 private:
  bool Goes(const ElementTag& element, const TagAttribute& a) const {
    const size_t k = NameIndex(a.name);
    if (k == kCount || kept_[k] || !a.has_value) return false;
    for (const Default& d : kDefaults) {
      if (!ElementIs(element, d.element) || d.attribute != kNames[k] || !EqualsLower(a.value, d.value)) continue;
      if (ElementIs(element, u"script") && d.attribute == u"type") {
        // Without a type, a language other than JavaScript would count.
        const std::optional<TagAttribute>& language = found_[NameIndex(u"language")];
        return !language || Goes(element, *language);
      }
      if (ElementIs(element, u"link")) {
        const std::optional<TagAttribute>& rel = found_[NameIndex(u"rel")];
        return rel && EqualsLower(rel->value, u"stylesheet");
      }
      return true;
    }
    return false;
  }

  std::array<bool, kCount> kept_{};
  std::array<std::optional<TagAttribute>, kCount> found_;
};

constexpr TextView kElements[] = {u"script", u"style", u"link", u"form", u"input", u"button", u"td", u"th"};

}  // namespace

void ExtraDefaults(Run& run) {
  RunState& state = run.State();
  TokenStore& list = state.TokenList;
  std::optional<Defaults> defaults;
  Text changed;
  RunExtra(run, ExtraRewrite::kDefaults, [&](int64_t i, const ExtraSpan& span, ExtraWalk&) {
    if (i == 0) defaults.emplace(list);
    const TextView token = list.At(i);
    if ((span.kind != ExtraSpan::kFree && span.kind != ExtraSpan::kRaw) || span.text) return span.last;
    const ElementTag tag = ReadElementTag(token);
    if (tag.end || !ElementIn(tag, kElements) || (span.kind == ExtraSpan::kRaw && !ElementIs(tag, u"script"))) {
      return span.last;
    }
    // A raw block's start tag ends at its first ">".
    const size_t end = span.kind == ExtraSpan::kRaw ? FindChar(token, u'>') + 1 : token.size();
    if (defaults->Strip(token.substr(0, end), tag, changed)) {
      changed.append(token.substr(end));
      list.Set(i, changed);
    }
    return span.last;
  });
}

}  // namespace zempral

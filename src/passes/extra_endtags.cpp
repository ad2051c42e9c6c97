// Extra rewrite "endtags": end tags that a browser implies go.
//
// A browser closes some elements by itself when it reads what follows
// them, in quirks and in standards mode alike, so their end tags change
// nothing. An end tag goes when the next token (past white space alone)
// is one of these:
//   </td> </th>  a td, th, tr, tbody, thead or tfoot start tag, or </tr>
//                or </table> (each closes the cell first)
//   </tr>        a tr, tbody, thead or tfoot start tag, or </table>
//   </tbody> </thead> </tfoot>
//                a tbody, thead or tfoot start tag, or </table>
//   </option>    an option or optgroup start tag, or </select>, when the
//                option holds text alone and stands in a select
//   </li>        an li start tag, or the end tag of its ul or ol
//   </dt> </dd>  a dt or dd start tag, or </dl>
//   </p>         a start tag that closes a paragraph (address, article,
//                aside, blockquote, center, details, dialog, dir, div, dl,
//                fieldset, figcaption, figure, footer, header, hgroup,
//                main, menu, nav, ol, p, section, summary, ul, h1-h6, pre,
//                listing, xmp, plaintext, hr, li, dt, dd), or nothing but
//                </body>, </html> and white space up to the end of the page
//   </head>      a start tag of an element that does not belong in the
//                head, or text
//   </body> </html>
//                anything but a comment (after them a browser puts every
//                element where it would put it without them; a comment it
//                would put elsewhere)
// Not a table: in quirks mode a table stays inside the paragraph.
// Not a form: inside a table a form start tag does not close a paragraph.
// Section end tags (</tbody> ...) close a row only when the row stands in
// that section, which is not followed, so they imply nothing here.
//
// The element must also be the one the end tag closes, and open, for the
// browser to close it:
//   - </p> only while the last p start tag was followed by text, comments,
//     scripts and inline elements alone (a, b, big, br, font, i, img, span,
//     ...): none of them closes the paragraph, nor puts it out of reach of
//     the start tag that closes it. A stray </p> makes an empty paragraph,
//     so it stays.
//   - </li>, </dt> and </dd> only when their item stands in a list seen
//     from its start tag, and holds only those inline elements and
//     paragraphs, and lists of its own that end cleanly: an item start tag
//     closes the item before it only when no other block lies between.
//   - </td> and the rest close what they close whatever came before: where
//     the element is not open, a browser skips the end tag, and the tag
//     that follows does what it would have done anyway.
// White space between the end tag and the next tag then moves to the end
// of the element, where a browser shows nothing of it, unless a style sheet
// can make it show: on a page whose tags, scripts or style elements say
// "white-space" or "display" anywhere the next tag must follow at once (a
// style sheet in another file is not read). Two line breaks that come to stand side by side become one,
// as in every compaction of the list. A comment between keeps the end tag.
//
// A page with svg, math or template elements, whose content a browser
// reads by other rules, is left alone. End tags inside the parts of a page
// no extra changes stay.
#include <algorithm>
#include <optional>
#include <vector>

#include "passes/extra_frame.h"
#include "passes/extras.h"

namespace zempral {

namespace {

// Elements that neither close a paragraph or a list item nor keep the
// start tags after them from reaching it (no scope boundaries, no special
// elements that stay open).
constexpr TextView kInline[] = {u"a", u"abbr", u"acronym", u"b", u"bdi", u"bdo", u"big", u"blink", u"br", u"cite",
                                u"code", u"dfn", u"em", u"font", u"i", u"img", u"input", u"kbd", u"label", u"mark",
                                u"nobr", u"q", u"s", u"samp", u"small", u"span", u"strike", u"strong", u"sub", u"sup",
                                u"tt", u"u", u"var", u"wbr",
                                // read as text up to their end tag, which ends them
                                u"style", u"title", u"iframe", u"noembed", u"noframes"};
// Raw blocks that end where they end.
constexpr TextView kInlineRaw[] = {u"script", u"textarea"};

constexpr TextView kCellEnds[] = {u"td", u"th", u"tr", u"tbody", u"thead", u"tfoot"};
constexpr TextView kRowEnds[] = {u"tr", u"tbody", u"thead", u"tfoot"};
constexpr TextView kSectionEnds[] = {u"tbody", u"thead", u"tfoot"};
constexpr TextView kCells[] = {u"td", u"th"};
constexpr TextView kOptionEnds[] = {u"option", u"optgroup"};
constexpr TextView kTermEnds[] = {u"dt", u"dd"};
constexpr TextView kParagraphEnds[] = {
    u"address",  u"article",    u"aside",   u"blockquote", u"center", u"details", u"dialog", u"dir",  u"div", u"dl",
    u"fieldset", u"figcaption", u"figure",  u"footer",     u"header", u"hgroup",  u"main",   u"menu", u"nav", u"ol",
    u"p",        u"section",    u"summary", u"ul",         u"h1",     u"h2",      u"h3",     u"h4",   u"h5",  u"h6",
    u"pre",      u"listing",    u"xmp",     u"plaintext",  u"hr",     u"li",      u"dt",     u"dd"};
// What a browser puts into the head while it reads one.
constexpr TextView kHeadContent[] = {u"head",     u"html",     u"base",   u"basefont", u"bgsound",  u"link", u"meta",
                                     u"noframes", u"noscript", u"script", u"style",    u"template", u"title"};
constexpr TextView kLists[] = {u"ul", u"ol", u"dl"};
constexpr TextView kDocument[] = {u"body", u"html"};

// A list element open, and what of it is known: that the list itself is
// the current element, or one of its items whose end tag an item start
// tag or the list's end tag implies, or nothing.
enum class Item : uint8_t { kList, kLi, kDt, kDd, kUnknown };
struct ListFrame {
  TextView kind;
  Item item = Item::kList;
};

Item ItemOf(const ElementTag& tag) {
  if (ElementIs(tag, u"li")) return Item::kLi;
  return ElementIs(tag, u"dt") ? Item::kDt : Item::kDd;
}

// What stands after an end tag, past white space alone.
struct Next {
  int64_t index = 0;
  bool spaces = false;  // white space came between
  enum Kind : uint8_t { kEnd, kText, kElement, kOther } kind = kOther;
  ElementTag tag;
};

class EndTags {
 public:
  explicit EndTags(const TokenStore& list) : list_(list) {
    foreign_ = PageSays(list, u"<svg") || PageSays(list, u"<math") || PageSays(list, u"<template");
    spaces_may_move_ = !StyleMaySay(list, u"white-space") && !StyleMaySay(list, u"display");
    // From where on the page holds only white space, </body> and </html>.
    end_from_ = list.Size();
    while (end_from_ > 0) {
      const TextView t = list.At(end_from_ - 1);
      const ElementTag tag = ReadElementTag(t);
      if (!IsBlankText(list, end_from_ - 1) && !(tag.end && t.back() == u'>' && ElementIn(tag, kDocument))) break;
      --end_from_;
    }
  }
  bool Foreign() const { return foreign_; }

  // Whether free tag token i goes; it updates what is known of the open
  // elements.
  bool Drop(int64_t i, const ElementTag& tag) {
    if (tag.name.empty()) return false;  // a doctype, a bogus comment, a "<" in text
    if (ElementIn(tag, kInline)) {
      option_open_ = false;
      return false;
    }
    if (!tag.end) {
      StartTag(tag);
      return false;
    }
    const Next next = After(i);
    const bool at_once_or_moves = !next.spaces || spaces_may_move_;
    const bool element = next.kind == Next::kElement && at_once_or_moves;
    const bool start = element && !next.tag.end;
    const bool end = element && next.tag.end;
    if (ElementIs(tag, u"p")) {
      const bool open = p_open_;
      p_open_ = false;
      return open && at_once_or_moves && ((start && ElementIn(next.tag, kParagraphEnds)) || next.index >= end_from_);
    }
    p_open_ = false;
    if (ElementIn(tag, kLists)) {
      if (!frames_.empty() && ElementIs(tag, frames_.back().kind) && frames_.back().item != Item::kUnknown) {
        frames_.pop_back();
      } else {
        frames_.clear();  // which list it closes is not known
      }
      return false;
    }
    if (ElementIs(tag, u"li") || ElementIs(tag, u"dt") || ElementIs(tag, u"dd")) {
      if (frames_.empty()) return false;
      ListFrame& frame = frames_.back();
      const bool open = frame.item == ItemOf(tag);
      frame.item = open ? Item::kList : Item::kUnknown;
      if (!open) return false;
      if (end) return ElementIs(next.tag, frame.kind);
      return start && (ElementIs(tag, u"li") ? ElementIs(next.tag, u"li") : ElementIn(next.tag, kTermEnds));
    }
    if (ElementIs(tag, u"option") || ElementIs(tag, u"optgroup")) {
      const bool open = option_open_ && ElementIs(tag, u"option");
      option_open_ = false;
      if (!frames_.empty()) frames_.back().item = Item::kUnknown;
      return open && ((start && ElementIn(next.tag, kOptionEnds)) || (end && ElementIs(next.tag, u"select")));
    }
    Disturb();
    if (ElementIn(tag, kDocument)) return at_once_or_moves && next.kind != Next::kOther && !JoinsText(i, next);
    if (ElementIs(tag, u"head")) {
      const bool text = next.kind == Next::kText && at_once_or_moves && !JoinsText(i, next);
      return text || (start && !ElementIn(next.tag, kHeadContent));
    }
    if (ElementIn(tag, kCells)) {
      return (start && ElementIn(next.tag, kCellEnds)) ||
             (end && (ElementIs(next.tag, u"tr") || ElementIs(next.tag, u"table")));
    }
    if (ElementIs(tag, u"tr")) {
      return (start && ElementIn(next.tag, kRowEnds)) || (end && ElementIs(next.tag, u"table"));
    }
    if (ElementIn(tag, kSectionEnds)) {
      return (start && ElementIn(next.tag, kSectionEnds)) || (end && ElementIs(next.tag, u"table"));
    }
    return false;
  }

  // A token that is no free tag: text, a comment, a raw block, or a part
  // kept whole.
  void Other(const ExtraSpan& span, int64_t i) {
    const TextView token = list_.At(i);
    if (span.kind == ExtraSpan::kComment || span.text) return;
    if (span.kind == ExtraSpan::kRaw && ElementIn(ReadElementTag(token), kInlineRaw)) return;
    Disturb();
    option_open_ = false;
  }

 private:
  void StartTag(const ElementTag& tag) {
    const bool in_select = in_select_;
    in_select_ = false;
    option_open_ = false;
    if (ElementIs(tag, u"p")) {
      p_open_ = true;
      return;
    }
    p_open_ = false;
    if (ElementIn(tag, kLists)) {
      // The list's name as a constant, which outlives the token.
      frames_.push_back({*std::ranges::find_if(kLists, [&tag](TextView name) { return ElementIs(tag, name); })});
    } else if (ElementIs(tag, u"li") || ElementIs(tag, u"dt") || ElementIs(tag, u"dd")) {
      // An item start tag closes the item before it only when that item is
      // the current element (but for inline elements and paragraphs).
      if (frames_.empty()) return;
      Item& item = frames_.back().item;
      const Item next = ItemOf(tag);
      const bool term = next != Item::kLi;
      const bool closes = item == Item::kList || (term ? item == Item::kDt || item == Item::kDd : item == Item::kLi);
      item = closes ? next : Item::kUnknown;
    } else if (ElementIs(tag, u"select")) {
      Disturb();
      in_select_ = true;
    } else if (ElementIs(tag, u"option") || ElementIs(tag, u"optgroup")) {
      Disturb();
      in_select_ = in_select;
      option_open_ = in_select && ElementIs(tag, u"option");
    } else {
      Disturb();
    }
  }

  // Something that may close or hide the open paragraph or list item.
  void Disturb() {
    p_open_ = false;
    in_select_ = false;
    if (!frames_.empty()) frames_.back().item = Item::kUnknown;
  }

  Next After(int64_t i) const {
    Next next;
    int64_t k = i + 1;
    while (k <= list_.LastIndex() && IsBlankText(list_, k)) {
      next.spaces = true;
      ++k;
    }
    next.index = k;
    if (k > list_.LastIndex()) {
      next.kind = Next::kEnd;
      return next;
    }
    const TextView t = list_.At(k);
    if (IsText(list_, k)) {
      next.kind = Next::kText;
    } else if (t.back() == u'>') {
      next.tag = ReadElementTag(t);
      if (!next.tag.name.empty()) next.kind = Next::kElement;
    }
    return next;
  }

  // Whether taking tag i out would join the text before it to the text
  // after it, which a browser could read otherwise ("&am" "p;").
  bool JoinsText(int64_t i, const Next& next) const {
    return next.kind == Next::kText && !next.spaces && (i == 0 || IsText(list_, i - 1));
  }

  const TokenStore& list_;
  bool foreign_ = false;
  bool spaces_may_move_ = true;
  int64_t end_from_ = 0;
  bool p_open_ = false;       // a paragraph is open, with inline content alone so far
  bool in_select_ = false;    // a select is the current element, or an option or optgroup in it
  bool option_open_ = false;  // an option in a select, with text alone so far
  std::vector<ListFrame> frames_;
};

}  // namespace

void ExtraEndTags(Run& run) {
  RunState& state = run.State();
  TokenStore& list = state.TokenList;
  std::optional<EndTags> tags;
  RunExtra(run, ExtraRewrite::kEndTags, [&](int64_t i, const ExtraSpan& span, ExtraWalk&) {
    if (i == 0) {
      tags.emplace(list);
      if (tags->Foreign()) return list.LastIndex();
    }
    if (span.kind != ExtraSpan::kFree || span.text) {
      tags->Other(span, i);
    } else if (tags->Drop(i, ReadElementTag(list.At(i)))) {
      list.Set(i, TextView());
    }
    return span.last;
  });
}

}  // namespace zempral

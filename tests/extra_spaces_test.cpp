// Extra rewrite "spaces": runs of white space made one, on tables of documents.
#include "tests/extra_rewrite_tables.h"

namespace zempral {
namespace {

using test::Chosen;
using test::ExpectTable;
using test::kComments;
using test::kSpaces;
using test::Rewrite;

TEST(ExtraSpaces, Table) {
  ExpectTable(
      kSpaces,
      {
          {"<p>a   b \t c</p>", "<p>a b c</p>"},
          // A run that holds a line break becomes its first line break.
          {"<p>a \r\n  \r\n b\n\n c \r d</p>", "<p>a\r\nb\nc\rd</p>"},
          // Full-width spaces are characters.
          {"<p>a\xE3\x80\x80\xE3\x80\x80"
           "b</p>",
           "<p>a\xE3\x80\x80\xE3\x80\x80"
           "b</p>"},
          // White space alone between two block-level tags goes, not next to inline ones.
          {"<html>\r\n<body>\r\n<p>a</p>\r\n<table> <tr> <td>b</td> </tr> </table>\r\n<b>c</b> <i>d</i>\r\n</body>",
           "<html><body><p>a</p><table><tr><td>b</td></tr></table>\r\n<b>c</b> <i>d</i>\r\n</body>"},
          {"<p>a<br>  <br>b", "<p>a<br><br>b"},
          // meta, link and title count as blocks in the head only.
          {"<head> <title>t</title> <meta a=b> <link a=b> </head><body>x<meta a=b> <meta a=b>y",
           "<head><title>t</title><meta a=b><link a=b></head><body>x<meta a=b> <meta a=b>y"},
          // Untouched: preformatted text, raw blocks, style, title, comments.
          {"<pre>a   b</pre><textarea>a   b</textarea><style>p  {}</style><title>a  b</title><!-- a   b -->",
           "<pre>a   b</pre><textarea>a   b</textarea><style>p  {}</style><title>a  b</title><!-- a   b -->"},
          // A page whose style sheets speak of white space is left alone, one
          // that speaks of display keeps the white space between blocks.
          {"<p style=\"white-space:pre\">a   b</p>", "<p style=\"white-space:pre\">a   b</p>"},
          {"<div style=\"display:inline\">a   b</div> <div>c</div>",
           "<div style=\"display:inline\">a b</div> <div>c</div>"},
          {"<style>p{display:inline}</style><p>a</p> <p>b</p>", "<style>p{display:inline}</style><p>a</p> <p>b</p>"},
          // The page's own text saying so changes nothing, nor does an
          // address or an id.
          {"<p>set  DISPLAY</p> <p id=display><a href=\"#white-space\">b</a></p>",
           "<p>set DISPLAY</p><p id=display><a href=\"#white-space\">b</a></p>"},
      });
}

TEST(ExtraSpaces, TextLeftBesideARemovedCommentIsOneText) {
  EXPECT_EQ(Rewrite("<body>\r\n<!-- x -->\r\n<p>a <!-- y -->  b</p>", Chosen({kComments, kSpaces})),
            "<body><p>a b</p>");
}

}  // namespace
}  // namespace zempral

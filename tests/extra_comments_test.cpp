// Extra rewrite "comments": comments taken out, on tables of documents.
#include "tests/extra_rewrite_tables.h"

namespace zempral {
namespace {

using test::ExpectTable;
using test::kComments;

TEST(ExtraComments, Table) {
  ExpectTable(
      kComments,
      {
          {"<p>a <!-- x -->b</p>", "<p>a b</p>"},
          {"<p>a\r\n<!---->b <!-->c<!---> d</p>", "<p>a\r\nb c d</p>"},
          // A comment over several tokens, ending inside text: the rest stays.
          {"<p>a <!-- <b>x</b> > y -->z</p>", "<p>a z</p>"},
          {"<p><!-- x --!>b --></p>", "<p>b --></p>"},
          // Kept: conditional comments, includes, comments in script, style,
          // title and pre, unclosed ones, and ones ending inside a tag.
          {"<!--[if IE]><p><![endif]--><!--<![endif]--><!--#include file=\"a\" -->",
           "<!--[if IE]><p><![endif]--><!--<![endif]--><!--#include file=\"a\" -->"},
          {"<script><!-- x --></script><style><!-- p{} --></style><title><!--t--></title><pre> <!--x--> </pre>",
           "<script><!-- x --></script><style><!-- p{} --></style><title><!--t--></title><pre> <!--x--> </pre>"},
          {"<p><!-- a > <script>--> x </script>", "<p><!-- a > <script>--> x </script>"},
          {"<p><!-- a <b -->c>d", "<p>c>d"},
          {"<p>a<!-- never closed <b>x</b>", "<p>a<!-- never closed <b>x</b>"},
          // A comment hiding markup is read as a browser reads it: the pre in
          // it opens nothing, so the comment after it goes.
          {"<!-- > <pre> --><p>a <!--x-->b", "<p>a b"},
          // Removal never joins two texts with no white space between (a
          // character reference among them), also past a comment taken out
          // just before; next to a tag or white space it goes.
          {"<p>\xE3\x80\x82<!--\"-->sakura &am<!-- -->p;&#6<!-- -->5;",
           "<p>\xE3\x80\x82<!--\"-->sakura &am<!-- -->p;&#6<!-- -->5;"},
          {"<p>a<!--x--><!--y-->b", "<p>a<!--y-->b"},
          {"<p><b>a</b><!-- -->b<!-- --><i>c</i>\t<!-- -->d", "<p><b>a</b>b<i>c</i>\td"},
      });
}

}  // namespace
}  // namespace zempral

// Extra rewrite "defaults": attributes with their default values, on tables of documents.
#include "tests/extra_rewrite_tables.h"

namespace zempral {
namespace {

using test::ExpectTable;
using test::kDefaults;

TEST(ExtraDefaults, Table) {
  ExpectTable(
      kDefaults,
      {
          // The script's content stays as it is.
          {"<SCRIPT Language=\"JavaScript\" TYPE='Text/JavaScript'>\r\nvar a = \"<b type='text/css'>\";</SCRIPT>",
           "<SCRIPT>\r\nvar a = \"<b type='text/css'>\";</SCRIPT>"},
          {"<link rel=\"stylesheet\" href=\"a.css\" type=\"text/css\"><style type=\"text/css\" media=print>p{}</style>",
           "<link rel=\"stylesheet\" href=\"a.css\"><style media=print>p{}</style>"},
          {"<form method=\"get\" enctype=\"application/x-www-form-urlencoded\" action=x><button type=submit>"
           "<td colspan=\"1\" rowspan=1 class=a><th rowspan=\"2\">",
           "<form action=x><button><td class=a><th rowspan=\"2\">"},
          // White space before "/" or another attribute stays, so that nothing
          // is read into the value before it.
          {"<input type=\"text\" name=x><input name=y type=\"text\"/><input type=\"text\"name=z>",
           "<input name=x><input name=y /><input name=z>"},
          // Kept: other values, a value that is no match once read, a second
          // of the same name, a type next to another language, a link that is
          // no style sheet, a tag not read cleanly, raw blocks and comments.
          {"<form method=post><input type=text/><input type=\"text\" type=\"password\"><input type=\" text\">",
           "<form method=post><input type=text/><input type=\"text\" type=\"password\"><input type=\" text\">"},
          {"<script language=\"VBScript\" type=\"text/javascript\"></script><link rel=icon type=\"text/css\">",
           "<script language=\"VBScript\" type=\"text/javascript\"></script><link rel=icon type=\"text/css\">"},
          {"<input type=\"text\" title=\"a>b\"><textarea><input type=text></textarea><!-- <input type=text> -->",
           "<input type=\"text\" title=\"a>b\"><textarea><input type=text></textarea><!-- <input type=text> -->"},
          {"<pre><script type=\"text/javascript\"></script></pre>",
           "<pre><script type=\"text/javascript\"></script></pre>"},
          // A style sheet or script that looks at the attribute keeps it.
          {"<style>input[type=text]{}</style><input type=text><form method=get>",
           "<style>input[type=text]{}</style><input type=text><form>"},
          {"<input type=text><form method=get><script>x.getAttribute('type')</script>",
           "<input type=text><form method=get><script>x.getAttribute('type')</script>"},
      });
}

}  // namespace
}  // namespace zempral

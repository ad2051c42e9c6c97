// Extra rewrite "endtags": end tags a browser implies, on tables of documents.
#include "tests/extra_rewrite_tables.h"

namespace zempral {
namespace {

using test::ExpectTable;
using test::kEndTags;

TEST(ExtraEndTags, Tables) {
  ExpectTable(
      kEndTags,
      {
          {"<table><tr><td>a</td><td>b</td></tr>\r\n<tr><th>c</th></tr></table>",
           "<table><tr><td>a<td>b\r\n<tr><th>c</table>"},
          // A section end tag implies no row end; a section start does.
          {"<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>b</td></tr></tbody></table>",
           "<table><thead><tr><th>a</tr><tbody><tr><td>b</tr></table>"},
          // A cell start after a row end opens a row of its own; text or other
          // tags after a cell stay outside it.
          {"<table><tr><td>a</td></tr><td>b</td><p>c</p></table>", "<table><tr><td>a</tr><td>b</td><p>c</p></table>"},
          {"<TABLE><TR><TD class=x>a</TD ><TD>b</TD></TR></TABLE>", "<TABLE><TR><TD class=x>a<TD>b</TABLE>"},
          {"<select><option>a</option><option>b</option></select>", "<select><option>a<option>b</select>"},
          // An option outside a select, or holding a tag, keeps its end tag.
          {"<option>a</option><option>b<select><option><b>c</b></option><option>d</select>",
           "<option>a</option><option>b<select><option><b>c</b></option><option>d</select>"},
      });
}

TEST(ExtraEndTags, ListsAndParagraphs) {
  ExpectTable(
      kEndTags,
      {
          {"<ul><li>a</li><li>b<ul><li>c</li></ul></li></ul><dl><dt>d</dt><dd>e</dd></dl>",
           "<ul><li>a<li>b<ul><li>c</ul></ul><dl><dt>d<dd>e</dl>"},
          // The end tag of another list, an item holding a block, an item of no
          // list seen, a dd ended as a dt: kept.
          {"<ol><li>a</li></ul><ul><li><center>b</center></li><li>c</li></ul><li>d</li><li>",
           "<ol><li>a</li></ul><ul><li><center>b</center></li><li>c</li></ul><li>d</li><li>"},
          {"<dl><dd>a</dt><dt>b</dt></dl>", "<dl><dd>a</dt><dt>b</dt></dl>"},
          // White space moves on a page whose text alone says display.
          {"<ul><li>DISPLAY</li> <li>white-space</li>\r\n</ul>", "<ul><li>DISPLAY <li>white-space\r\n</ul>"},
          {"<p>a<b>b</b><br><img src=x></p><p>c</p><h2>d</h2><p>e</p>\r\n<div>f</div>",
           "<p>a<b>b</b><br><img src=x><p>c<h2>d</h2><p>e\r\n<div>f</div>"},
          // A table stays inside a paragraph in quirks mode; a form in a table
          // does not close one; text would go into it; a stray </p> makes an
          // empty paragraph; a table or button inside leaves it uncertain.
          {"<p>a</p><table><p>b</p><form><p>c</p>d<div>e</p><div><p><table></table>f</p><div><p><button>g</p><div>",
           "<p>a</p><table><p>b</p><form><p>c</p>d<div>e</p><div><p><table></table>f</p><div><p><button>g</p><div>"},
          // A comment between keeps the end tag.
          {"<p>a</p><!-- x --><div><ul><li>b</li><!-- y --><li>c</li></ul>",
           "<p>a</p><!-- x --><div><ul><li>b</li><!-- y --><li>c</ul>"},
      });
}

TEST(ExtraEndTags, DocumentEnds) {
  ExpectTable(kEndTags,
              {
                  // Line breaks that come to stand side by side become one.
                  {"<head><title>t</title></head>\r\n<body><p>a</p></body>\r\n</html>\r\n",
                   "<head><title>t</title>\r\n<body><p>a\r\n"},
                  // Content after the body keeps the paragraph's end tag, not the body's.
                  {"<p>a</p></body></html><script>x</script>", "<p>a</p><script>x</script>"},
                  // What a browser puts into the head, and comments, keep them.
                  {"<head></head><meta a=b></head><noscript>x</noscript></body><!-- x --></html>\r\n<!-- y -->",
                   "<head></head><meta a=b></head><noscript>x</noscript></body><!-- x --></html>\r\n<!-- y -->"},
                  // Never joins text into a character reference.
                  {"<p>&am</body>p;", "<p>&am</body>p;"},
              });
}

TEST(ExtraEndTags, LeavesAlone) {
  ExpectTable(kEndTags,
              {
                  // White space that a style sheet could show stays outside.
                  {"<style>li{display:inline}</style><ul><li>a</li> <li>b</li></ul>",
                   "<style>li{display:inline}</style><ul><li>a</li> <li>b</ul>"},
                  {"<ul><li onclick=\"this.style.display='none'\">a</li> <li>b</li></ul>",
                   "<ul><li onclick=\"this.style.display='none'\">a</li> <li>b</ul>"},
                  // Foreign content is read by other rules.
                  {"<svg></svg><table><tr><td>a</td></tr></table>", "<svg></svg><table><tr><td>a</td></tr></table>"},
                  // Preformatted text, comments and raw blocks.
                  {"<pre><table><tr><td>a</td></tr></table></pre><!-- </td><td> --><script>w('</td><td>')</script>",
                   "<pre><table><tr><td>a</td></tr></table></pre><!-- </td><td> --><script>w('</td><td>')</script>"},
              });
}

}  // namespace
}  // namespace zempral

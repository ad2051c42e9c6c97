// Extra rewrite "newlines": CR LF to LF, on tables of documents.
#include "tests/extra_rewrite_tables.h"

namespace zempral {
namespace {

using test::ExpectTable;
using test::kNewlines;

TEST(ExtraNewlines, Table) {
  ExpectTable(kNewlines,
              {
                  {"<p>a\r\nb\r\n</p>\r\n<a\r\nhref=x>", "<p>a\nb\n</p>\n<a\nhref=x>"},
                  // Lone CRs and LFs stay; CR CR LF loses one LF's CR only.
                  {"<p>a\rb\nc\r\r\nd</p>", "<p>a\rb\nc\r\nd</p>"},
                  // Raw blocks, style, title and preformatted text keep theirs; the
                  // tags of a pre element are outside it.
                  {"<script>\r\nx\r\n</script>\r\n<style>\r\np{}\r\n</style>\r\n<title>\r\n</title>\r\n",
                   "<script>\r\nx\r\n</script>\n<style>\r\np{}\r\n</style>\n<title>\r\n</title>\n"},
                  {"<pre\r\nclass=a>\r\n<b>\r\n</b></pre>\r\n<xmp>\r\n</xmp>\r\n",
                   "<pre\nclass=a>\r\n<b>\r\n</b></pre>\n<xmp>\r\n</xmp>\n"},
                  // Comments keep theirs, also when they run over several tokens.
                  {"<!-- a\r\n> b\r\n --><p>\r\n", "<!-- a\r\n> b\r\n --><p>\n"},
                  // Nothing ends a plaintext element.
                  {"<p>\r\n<plaintext>\r\n</plaintext>\r\n<p>\r\n", "<p>\n<plaintext>\r\n</plaintext>\r\n<p>\r\n"},
                  // Text before the first tag and an unclosed last tag stay.
                  {"\r\n<p>\r\n<a\r\n", "\r\n<p>\n<a\r\n"},
              });
}

}  // namespace
}  // namespace zempral

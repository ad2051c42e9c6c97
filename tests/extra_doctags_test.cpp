// Extra rewrite "doctags": html, head and body start tags a browser supplies, on tables of documents.
#include "tests/extra_rewrite_tables.h"

namespace zempral {
namespace {

using test::ExpectTable;
using test::kDocTags;

TEST(ExtraDocTags, Table) {
  ExpectTable(
      kDocTags,
      {
          // Line breaks that come to stand side by side become one.
          {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\r\n<HTML>\r\n<HEAD ><TITLE>t</TITLE></HEAD><BODY><P>a",
           "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\r\n<TITLE>t</TITLE></HEAD><P>a"},
          {"<html><head></head><body></body>", "</head><body></body>"},
          {"<p>a</p><body>b", "<p>a</p>b"},
          // Attributes, and what would land elsewhere: a comment or a doctype
          // after <html>, white space or a comment in the head or the body,
          // head content after <body>, text that would join text.
          {"<html lang=ja><head profile=x><body bgcolor=white>x",
           "<html lang=ja><head profile=x><body bgcolor=white>x"},
          {"<html>\r\n<!-- x --><head>\r\n<title>", "<html>\r\n<!-- x --><head>\r\n<title>"},
          {"<html><!DOCTYPE html><p>", "<html><!DOCTYPE html><p>"},
          {"<body>\r\n<p><body><!-- c --><body><script>x</script><body><meta a=b><body><title>t</title>a<body>b",
           "<body>\r\n<p><body><!-- c --><body><script>x</script><body><meta a=b><body><title>t</title>a<body>b"},
          // A body start tag keeps a frameset from replacing the body.
          {"<head></head><body><div></div><frameset>", "</head><body><div></div><frameset>"},
          {"<!-- <html><head> --><noframes><body>x</noframes>", "<!-- <html><head> --><noframes><body>x</noframes>"},
      });
}

}  // namespace
}  // namespace zempral

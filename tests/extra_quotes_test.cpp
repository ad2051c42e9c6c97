// Extra rewrite "quotes": quotes that need not be there, on tables of documents.
#include "tests/extra_rewrite_tables.h"

namespace zempral {
namespace {

using test::ExpectTable;
using test::kQuotes;

TEST(ExtraQuotes, Table) {
  ExpectTable(kQuotes,
              {
                  {"<p align=\"center\" class='a-b.c_d:e'>", "<p align=center class=a-b.c_d:e>"},
                  {"<A HREF=\"Top.HTM\"\r\nNAME=\"x\">", "<A HREF=Top.HTM\r\nNAME=x>"},
                  // Values that need quotes keep them; the others in the tag lose theirs.
                  {"<img src=\"a b.gif\" alt=\"\" width=\"10\" title=\"a/b\" id=\"&amp;\">",
                   "<img src=\"a b.gif\" alt=\"\" width=10 title=\"a/b\" id=\"&amp;\">"},
                  // A quote followed by "/" or by the next name keeps its quotes.
                  {"<br clear=\"all\"/><a b=\"x\"c=\"y\">", "<br clear=\"all\"/><a b=\"x\"c=y>"},
                  // A tag cut at a ">" inside quotes, stray quotes, end tags, doctype,
                  // comments and raw blocks are left whole.
                  {"<a title=\"x>y\" href=\"z\">", "<a title=\"x>y\" href=\"z\">"},
                  {"<a b=c\"d e=\"f\"><a b\"=\"c\"></a x=\"y\">", "<a b=c\"d e=\"f\"><a b\"=\"c\"></a x=\"y\">"},
                  {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><!-- <a b=\"c\"> --><script a=\"b\"></script>",
                   "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><!-- <a b=\"c\"> --><script a=\"b\"></script>"},
                  {"<style><a b=\"c\"></style><a b = \"c\">", "<style><a b=\"c\"></style><a b = c>"},
              });
}

}  // namespace
}  // namespace zempral

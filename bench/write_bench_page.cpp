// Writes one of the benchmark pages to a file, so that the whole-process
// measurements of scripts/bench read the very pages the benchmarks use.
//   write_bench_page corpus|sample|homepages BYTES FILE
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_pages.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: write_bench_page corpus|sample|homepages BYTES FILE\n");
    return 2;
  }
  const std::string page = zempral::bench::NamedPage(argv[1], std::strtoull(argv[2], nullptr, 10));
  if (page.empty()) {
    std::fprintf(stderr, "write_bench_page: no page %s\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary);
  out.write(page.data(), static_cast<std::streamsize>(page.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "write_bench_page: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}

// The main function of the benchmarks that time whole runs.
//
// A run of the command takes its large buffers from the system afresh. The
// C library would otherwise keep the memory a run frees for the next one,
// but only up to a size (32 MiB): the smaller sizes alone would then run on
// memory already faulted in, and time per byte would seem to grow with the
// size. With the threshold fixed, every run at every size takes its large
// buffers afresh, as the command does.
#pragma once

#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zempral::bench {

inline int RunWithFreshMemory(int argc, char** argv) {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace zempral::bench

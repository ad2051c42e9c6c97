#include "tokens/large_buffer.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zempral {

namespace {

#if defined(__linux__)
// Gives the kernel `advice` for the whole units (pages of `unit` bytes)
// inside [data, data + bytes); the rest stays as it is.
void AdviseWholeUnits(void* data, size_t bytes, uintptr_t unit, int advice) {
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + unit - 1) & ~(unit - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(unit - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}
#endif

}  // namespace

void AdviseLargeBuffer(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (bytes >= 2 * kHuge) {
    // The advice covers the small pages the buffer touches: the kernel uses
    // a huge page only where one lies wholly inside the advised range, so a
    // buffer that starts a few bytes into a huge-page-aligned mapping (as
    // a large allocation does) gets its first huge page too, and none
    // reaches past the end.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~uintptr_t{4095};
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes + 4095) & ~uintptr_t{4095};
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#else
  (void)data;
  (void)bytes;
#endif
}

void ReleasePages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  AdviseWholeUnits(data, bytes, 4096, MADV_DONTNEED);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace zempral

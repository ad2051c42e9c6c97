// Large buffers: a page's text and its tokens are written once into fresh
// memory, and on Linux every 4 KiB page of it costs a fault. Asking for
// transparent huge pages turns 512 of those faults into one. A hint only:
// where it is not available nothing changes.
#pragma once

#include <cstddef>

namespace zempral {

// Advises the kernel that [data, data + bytes) will be written soon and may
// be backed by huge pages. Call it before the first write. A huge page is
// taken whole as soon as any byte of it is touched, so advise only what will
// be written, or a buffer written from its start, where at most the last
// page taken is partly unused. Small buffers are left alone.
void AdviseLargeBuffer(void* data, size_t bytes);

// Hands the whole pages inside [data, data + bytes) back to the system: the
// memory stays allocated, and reads as zeros if it is ever touched again.
// For a buffer of which only the rest will be read before it is freed.
void ReleasePages(void* data, size_t bytes);

}  // namespace zempral

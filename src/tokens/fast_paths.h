// The build switch for the speed tricks. Each trick (a SIMD search, a cache,
// a walk that skips ahead) stands behind a named function with a plain twin
// beside it that does the same thing the obvious way; with
// -DZEMPRAL_FAST_PATHS=OFF every named function takes its plain twin, so a
// suspected fault of a trick can be ruled out by building without them.
#pragma once

namespace zempral {

#if defined(ZEMPRAL_PLAIN_ONLY)
inline constexpr bool kFastPaths = false;
#else
inline constexpr bool kFastPaths = true;
#endif

}  // namespace zempral

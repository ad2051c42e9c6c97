// Comparing two PNG images by their decoded pixels, a row at a time, so that
// a screenshot of a very long page is never held decoded whole.
#pragma once

#include <string_view>

namespace zempral::verify {

enum class PixelComparison { kSame, kDifferent, kUnreadable };

// Same size and the same RGBA value at every pixel, whatever the colour type,
// bit depth and compression of each file. Equal bytes are the same at once.
// kUnreadable when either is not a PNG this decodes (broken, interlaced).
PixelComparison ComparePixels(std::string_view a, std::string_view b);

}  // namespace zempral::verify

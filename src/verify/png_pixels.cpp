/*
 * Decides whether two PNGs held in memory show the same pixels. Each image has its own libpng
 * reader; reading its header also sets up conversion to 8-bit RGBA, so that rows can then be
 * compared as plain bytes. A libpng error jumps back into the helper that made the call, which
 * returns false.
 */
#include "verify/png_pixels.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace zempral::verify {

namespace {

[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

struct Source {
  const unsigned char* data;
  size_t size;
  size_t offset;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  // The offset never passes the size, so this subtraction cannot wrap.
  if (length > source->size - source->offset) png_error(png, "truncated");
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

// One image being decoded. The functions that call into libpng hold nothing
// that needs destroying, since an error returns to their setjmp.
struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Source source{};
  png_uint_32 width = 0, height = 0;

  explicit Reader(std::string_view bytes) {
    source = {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  ~Reader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
  // libpng is given the address of `source` in this object, so the object must stay where it is.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
};

// Reads the header and asks for 8-bit RGBA rows.
bool Begin(Reader& r) {
  if (r.png == nullptr || r.info == nullptr) return false;
  if (r.source.size < 8 || png_sig_cmp(r.source.data, 0, 8) != 0) return false;
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r.source, ReadFromMemory);
  png_read_info(r.png, r.info);
  if (png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE) return false;
  // Palettes, low-depth grey and transparency chunks are expanded, and images without alpha get
  // 255, so an opaque RGB file can equal an RGBA one.
  png_set_expand(r.png);
  png_set_strip_16(r.png);
  png_set_gray_to_rgb(r.png);
  png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(r.png, r.info);
  r.width = png_get_image_width(r.png, r.info);
  r.height = png_get_image_height(r.png, r.info);
  // Row buffers are sized as width * 4, 40 bytes for 10 pixels; a longer row would overrun them.
  return png_get_rowbytes(r.png, r.info) == static_cast<size_t>(r.width) * 4;
}

bool ReadRow(Reader& r, unsigned char* row) {
  // The jump target set in Begin ended when Begin returned, so every row sets a new one.
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_row(r.png, row, nullptr);
  return true;
}

}  // namespace

PixelComparison ComparePixels(std::string_view a, std::string_view b) {
  Reader ra(a), rb(b);
  // Headers come before the byte comparison, so equal inputs that are not PNGs are unreadable, not
  // the same.
  if (!Begin(ra) || !Begin(rb)) return PixelComparison::kUnreadable;
  if (a == b) return PixelComparison::kSame;
  if (ra.width != rb.width || ra.height != rb.height) return PixelComparison::kDifferent;
  std::vector<unsigned char> row_a(static_cast<size_t>(ra.width) * 4), row_b(row_a.size());
  for (png_uint_32 y = 0; y < ra.height; ++y) {
    if (!ReadRow(ra, row_a.data()) || !ReadRow(rb, row_b.data())) return PixelComparison::kUnreadable;
    if (row_a != row_b) return PixelComparison::kDifferent;
  }
  return PixelComparison::kSame;
}

}  // namespace zempral::verify

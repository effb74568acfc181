#include "platform/screen/PngWriter.h"

#include <png.h>
#include <zlib.h>

#include "foundation/FileUtils.h"

namespace platform {

namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void NoFlush(png_structp) {}

}  // namespace

std::vector<std::uint8_t> EncodePng(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out;
  if (width == 0 || height == 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) return out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return out;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp; only trivially destructible locals
  // are created after this point.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    out.clear();
    return out;
  }
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Chosen for speed, several times faster than libpng's defaults (which try
  // every filter on every row and search for matches): the Up filter turns a
  // row repeated by the scaling into zeros, and run-length matching packs
  // those and the runs of one colour. The file stays lossless, a little larger.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  // libpng drops the fourth byte of each pixel itself, so the rows are
  // written straight from the frame buffer; it only reads them.
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<std::uint8_t*>(rgba.data()) + static_cast<std::size_t>(y) * width * 4);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Status WritePng(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
                std::uint32_t height) {
  const std::vector<std::uint8_t> bytes = EncodePng(rgba, width, height);
  if (bytes.empty()) return Status::error_saving_file;
  return utils::WriteFileAtomically(path, bytes);
}

}  // namespace platform

/*
 * Writes a square RGB picture as a PNG through libpng's simplified API, throwing when that fails.
 */
#include "png_picture.h"

#include <png.h>

#include <stdexcept>

namespace kzr {

void writeRgbPng(const std::string& path, const std::vector<std::uint8_t>& rgb, int side) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_RGB;
  // Row stride 0 means packed rows: rgb must hold 3 * side * side bytes.
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    std::string reason = image.message;
    png_image_free(&image);
    throw std::runtime_error(reason);
  }
}

}  // namespace kzr

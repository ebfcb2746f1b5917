#include "output/png_file.h"

#include <png.h>

#include <string>

namespace kzr::output {

namespace {

// The whole PNG in memory: libpng's own file writer truncates in place and removes the file,
// whatever it is, when it fails. Empty, with libpng's reason in `reason`, when it cannot.
std::vector<unsigned char> encodePng(const std::vector<std::uint8_t>& rgb, int side,
                                     std::string& reason) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_RGB;
  // One compression: libpng's bound on the PNG's size, not a first run that only measures it.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::vector<unsigned char> bytes(size);
  if (png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), 0, nullptr)) {
    bytes.resize(size);
    return bytes;
  }
  reason = image.message;
  png_image_free(&image);
  return {};
}

}  // namespace

core::Status writeRgbPng(OutputFile& file, const std::vector<std::uint8_t>& rgb, int side) {
  std::string reason;
  std::vector<unsigned char> png = encodePng(rgb, side, reason);
  if (png.empty()) return core::failed(file.path(), "cannot encode the picture: " + reason);
  return file.write(png.data(), png.size());
}

}  // namespace kzr::output

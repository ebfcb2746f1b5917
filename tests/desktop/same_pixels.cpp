// Whether two PNGs hold the same picture, whatever their encodings: the desktop tests compare a
// thumbnail that a thumbnail service stored (its own chunks and compression) with kzr render's.
//
//   kzr_same_pixels A.png B.png     exit 0: same size and the same RGBA pixels; 1: not; 2: unread
#include <png.h>

#include <cstdio>
#include <vector>

namespace {

struct Pixels {
  png_uint_32 width = 0, height = 0;
  std::vector<png_byte> rgba;
};

bool load(const char* path, Pixels& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path) == 0) return false;
  image.format = PNG_FORMAT_RGBA;
  pixels.width = image.width;
  pixels.height = image.height;
  pixels.rgba.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, pixels.rgba.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kzr_same_pixels A.png B.png\n");
    return 2;
  }
  Pixels a, b;
  for (int i : {1, 2}) {
    if (!load(argv[i], i == 1 ? a : b)) {
      std::fprintf(stderr, "kzr_same_pixels: %s: not a PNG that can be read\n", argv[i]);
      return 2;
    }
  }
  if (a.width != b.width || a.height != b.height) {
    std::fprintf(stderr, "%ux%u against %ux%u\n", a.width, a.height, b.width, b.height);
    return 1;
  }
  return a.rgba == b.rgba ? 0 : 1;
}

// kzr render as a user runs it: where its pictures go, which way up they are, --fit, and what it
// says when an archive cannot be read or the command is wrong.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "child_process.h"
#include "display_harness.h"

namespace {

namespace fs = std::filesystem;

using Outcome = harness::ChildResult;

Outcome render(std::vector<std::string> args) {
  args.insert(args.begin(), {KZR, "render"});
  return harness::runChild(args);
}

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const Rgb& o) const { return !(*this == o); }
};
void PrintTo(const Rgb& c, std::ostream* out) {
  *out << '(' << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ')';
}

// The PNG's pixels, rows from the top; empty when it is not a 256x256 8-bit RGB picture.
std::vector<Rgb> readPicture(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
  bool plainRgb = image.format == PNG_FORMAT_RGB && image.width == 256 && image.height == 256;
  std::vector<Rgb> pixels(256 * 256);
  if (!plainRgb || png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return {};
  }
  return pixels;
}

Rgb pixel(const std::vector<Rgb>& picture, int x, int y) { return picture.at(y * 256 + x); }

kzrw::Vertex at(float x, float y, Rgb color = {255, 255, 255}) {
  kzrw::Vertex v;
  v.position[0] = x;
  v.position[1] = y;
  v.color[0] = color.r;
  v.color[1] = color.g;
  v.color[2] = color.b;
  return v;
}

constexpr std::uint32_t POSITION_AND_COLOR = 0x200 | 0x800;

// One opaque square from (x0, y0) to (x1, y1) in archive units.
kzrw::Bytes square(float x0, float y0, float x1, float y1, Rgb color) {
  return kzrw::archive({kzrw::model(
      {kzrw::mesh(POSITION_AND_COLOR,
                  kzrw::displayList({kzrw::strip(0x98, POSITION_AND_COLOR,
                                                 {at(x0, y0, color), at(x1, y0, color),
                                                  at(x0, y1, color), at(x1, y1, color)})}))})});
}

std::string writeArchive(const std::string& name, const kzrw::Bytes& bytes) {
  std::string path = harness::tempPath(name);
  fs::create_directories(fs::path(path).parent_path());
  kzrw::writeFile(path, bytes);
  return path;
}

TEST(KzrRender, SeveralArchivesGoIntoTheFolderAndOneBadArchiveLeavesTheOthers) {
  // A red square in the upper left quarter, a blue one in the lower right: the rows of the PNG
  // must run from the top, as the window's do.
  std::string red = writeArchive("red.kzr", square(-128, 0, 0, 128, {0xE0, 0x10, 0x10}));
  std::string blue = writeArchive("blue.kzr", square(0, -128, 128, 0, {0x10, 0x10, 0xE0}));
  std::string missing = harness::tempPath("missing.kzr");
  std::string sameName = writeArchive("again/red.kzr", square(0, 0, 1, 1, {}));
  std::string folder = harness::tempPath("pictures");

  Outcome r = render({red, missing, blue, sameName, "-o", folder});
  EXPECT_EQ(r.exitCode, 1);
  // Not a terminal: no progress line, only the reasons.
  EXPECT_EQ(r.err, "kzr: " + missing + ": No such file or directory\nkzr: " + sameName +
                       ": same picture name as " + red + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(folder + "/missing.png"));

  std::vector<Rgb> redPicture = readPicture(folder + "/red.png");
  std::vector<Rgb> bluePicture = readPicture(folder + "/blue.png");
  ASSERT_FALSE(redPicture.empty());
  ASSERT_FALSE(bluePicture.empty());
  EXPECT_EQ(pixel(redPicture, 10, 10), (Rgb{0xE0, 0x10, 0x10}));
  EXPECT_EQ(pixel(redPicture, 10, 245), (Rgb{0, 0, 0}));
  EXPECT_EQ(pixel(redPicture, 245, 245), (Rgb{0, 0, 0}));
  EXPECT_EQ(pixel(bluePicture, 245, 245), (Rgb{0x10, 0x10, 0xE0}));
  EXPECT_EQ(pixel(bluePicture, 10, 10), (Rgb{0, 0, 0}));

  // One archive and an existing folder: the picture goes into it under the archive's name.
  fs::remove(folder + "/blue.png");
  Outcome one = render({blue, "-o", folder});
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(readPicture(folder + "/blue.png"), bluePicture);
}

// --fit presses f (or h) as often as kzr info counts, before the keys given.
TEST(KzrRender, FitPressesTheKeysThatBringTheLevelIntoView) {
  struct Case {
    const char* name;
    kzrw::Bytes archive;
    const char* fitKeys;
  } cases[] = {
      {"large.kzr", square(-3000, -1500, 3000, 200, {0x30, 0xA0, 0x50}), "fffff"},
      {"tiny.kzr", square(-32, -8, 0.25f, 31.5f, {0xA0, 0x30, 0x50}), "hh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string archive = writeArchive(c.name, c.archive);
    std::string fitted = harness::tempPath(std::string(c.name) + "-fit.png");
    std::string typed = harness::tempPath(std::string(c.name) + "-typed.png");
    ASSERT_EQ(render({archive, "-o", fitted, "--fit", "--keys", "q"}).exitCode, 0);
    ASSERT_EQ(render({archive, "-o", typed, "--keys", std::string(c.fitKeys) + "q"}).exitCode, 0);
    std::vector<Rgb> picture = readPicture(fitted);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture, readPicture(typed));
    EXPECT_NE(pixel(picture, 128, 128), (Rgb{0, 0, 0}));
  }
}

kzrw::Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return kzrw::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Unreadable archives: kzr_unreadable_test.cpp, for every subcommand.
TEST(KzrRender, UnwritablePicturesExitWithOneLine) {
  std::string folder = harness::tempPath("folder");
  fs::create_directories(folder);
  std::string good = writeArchive("good.kzr", square(0, 0, 10, 10, {1, 2, 3}));
  std::string noFolder = harness::tempPath("no-such-folder/out.png");
  struct Case {
    std::string path, output, message;
  } cases[] = {
      {good, noFolder, noFolder + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    Outcome r = render({c.path, "-o", c.output});
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_EQ(r.err, "kzr: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(c.output)) << c.output;
  }
  // An archive named as the picture, directly or as NAME.png in the folder, stays as it was.
  std::string folderArchive = writeArchive("out/good.png", square(0, 0, 10, 10, {1, 2, 3}));
  for (const std::vector<std::string>& args : {std::vector<std::string>{good, "-o", good},
                                               {folderArchive, good, "-o", folder + "/../out"}}) {
    Outcome r = render(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(": is an archive to draw; not replaced\n"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(args[0]), square(0, 0, 10, 10, {1, 2, 3}));
  }
}

// The README shows what the window shows; when the demo or the drawing changes, the pictures
// are made again by scripts/make-pictures.sh.
TEST(KzrRender, TheReadmePicturesAreCurrent) {
  for (auto [picture, keys] : {std::pair{"demo.png", ""}, std::pair{"demo-tilted.png", "wwwaa"}}) {
    std::string drawn = harness::tempPath(picture);
    ASSERT_EQ(render({KZR_DEMO_ARCHIVE, "-o", drawn, "--keys", keys}).exitCode, 0);
    std::vector<Rgb> shown = readPicture(std::string(KZR_DOCS_DIR) + "/" + picture);
    ASSERT_FALSE(shown.empty()) << picture;
    EXPECT_TRUE(readPicture(drawn) == shown)
        << "docs/" << picture << " is not what kzr render draws; run scripts/make-pictures.sh";
  }
}

TEST(KzrRender, UsageErrorsExitWithTwo) {
  std::string good = writeArchive("usage.kzr", square(0, 0, 10, 10, {1, 2, 3}));
  for (const std::vector<std::string>& args : {std::vector<std::string>{good},  // no -o
                                               {"-o", harness::tempPath("x.png")},
                                               {good, "-o", harness::tempPath("y.png"), "--bogus"},
                                               {good, "-o"}}) {
    Outcome r = render(args);
    EXPECT_EQ(r.exitCode, 2) << args.size() << " arguments, the first " << args[0];
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace

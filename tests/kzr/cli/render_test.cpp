// kzr render as a user runs it: where its pictures go, which way up they are, --fit, --size,
// several archives at once and a bound on time, and what it says when an archive cannot be read
// or the command is wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "child_process.h"
#include "display_harness.h"
#include "kzr_runner.h"

namespace {

namespace fs = std::filesystem;

using Outcome = harness::ChildResult;

// What kzr says of an archive that walks far more than its bytes, in every subcommand.
const std::string LONG_WALK_WARNING =
    ": warning: one display pass walks more than 64 times the file's bytes, and the viewer makes "
    "one on every key\n";

Outcome render(std::vector<std::string> args) {
  args.insert(args.begin(), "render");
  return harness::runKzr(args);
}

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const Rgb& o) const { return !(*this == o); }
};
void PrintTo(const Rgb& c, std::ostream* out) {
  *out << '(' << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ')';
}

// The PNG's pixels, rows from the top; empty when it is not a side x side 8-bit RGB picture.
std::vector<Rgb> readPicture(const std::string& path, unsigned side = 256) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
  bool plainRgb = image.format == PNG_FORMAT_RGB && image.width == side && image.height == side;
  std::vector<Rgb> pixels(side * side);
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

// Unreadable archives: unreadable_test.cpp, for every subcommand.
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
  // An archive named as the picture, directly or as NAME.png in the folder, stays as it was
  // (one whose name says PNG, as the name rule refuses any other first).
  std::string folderArchive = writeArchive("out/good.png", square(0, 0, 10, 10, {1, 2, 3}));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{folderArchive, "-o", folderArchive},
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

// --size draws the window's view into N x N pixels: the projection stays, the viewport scales.
TEST(KzrRender, SizeDrawsTheWindowsViewIntoThatManyPixels) {
  const Rgb red = {0xE0, 0x10, 0x10};
  std::string quarter = writeArchive("quarter.kzr", square(-128, 0, 0, 128, red));
  for (int side : {16, 100, 128, 1024}) {
    SCOPED_TRACE(side);
    std::string png = harness::tempPath("quarter-" + std::to_string(side) + ".png");
    // As the file manager's thumbnailer runs it: the options first, the path after "--".
    Outcome r = render({"--fit", "--size", std::to_string(side), "-o", png, "--", quarter});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<Rgb> picture = readPicture(png, side);
    ASSERT_FALSE(picture.empty());
    // The upper left quarter of the view: the pixels whose centres lie in it, at any size.
    int wrong = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        bool inside = 2 * x + 1 < side && 2 * y + 1 < side;
        wrong += picture[y * side + x] != (inside ? red : Rgb{0, 0, 0});
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  // The window's own size is the picture without --size, byte for byte.
  std::string plain = harness::tempPath("demo-plain.png");
  std::string sized = harness::tempPath("demo-256.png");
  ASSERT_EQ(render({KZR_DEMO_ARCHIVE, "-o", plain, "--keys", "qw"}).exitCode, 0);
  ASSERT_EQ(render({KZR_DEMO_ARCHIVE, "-o", sized, "--keys", "qw", "--size", "256"}).exitCode, 0);
  EXPECT_EQ(readFile(sized), readFile(plain));
}

// The files in `folder` by name, with their bytes; a test fails on any that a user would not
// expect there (hidden ones are temporary files left behind) or that has another mode than a
// new file gets. Folders are passed over.
std::map<std::string, kzrw::Bytes> filesIn(const std::string& folder) {
  mode_t mask = umask(0);
  umask(mask);
  std::map<std::string, kzrw::Bytes> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    EXPECT_NE(name[0], '.') << "left behind: " << name;
    if (entry.is_directory()) continue;
    EXPECT_EQ(static_cast<mode_t>(entry.status().permissions()), 0666 & ~mask) << name;
    files[name] = readFile(entry.path().string());
  }
  return files;
}

// -j draws several archives at once, each in a process of its own: the pictures, the messages
// and the exit status are those of one archive after the other.
TEST(KzrRender, ParallelRunsEqualTheSerialOne) {
  std::vector<std::string> archives = {KZR_DEMO_ARCHIVE};
  for (int i = 0; i < 6; ++i) {
    auto shade = static_cast<std::uint8_t>(40 * i);
    archives.push_back(writeArchive("many/" + std::to_string(i) + ".kzr",
                                    square(-100 + 20 * i, -90, 10 * i, 60, {shade, 0x80, 0x30})));
  }
  archives.insert(archives.begin() + 2, harness::tempPath("many/missing.kzr"));
  archives.push_back(writeArchive("again/3.kzr", square(0, 0, 1, 1, {})));

  std::map<std::string, kzrw::Bytes> serial;
  for (const char* jobs : {"1", "4", "32"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    std::string folder = harness::tempPath(std::string("pictures-j") + jobs);
    // A folder in the place of the first square's picture: its worker's failure, known only
    // once it has drawn, still comes before the reasons known at once.
    fs::create_directories(folder + "/0.png");
    std::vector<std::string> args = archives;
    args.insert(args.end(), {"-o", folder, "-j", jobs, "--keys", "qd"});
    Outcome r = render(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "kzr: " + folder + "/0.png: Is a directory\nkzr: " + archives[2] +
                         ": No such file or directory\nkzr: " + archives.back() +
                         ": same picture name as " + archives[5] + "\n");
    std::map<std::string, kzrw::Bytes> pictures = filesIn(folder);
    if (serial.empty()) {
      EXPECT_EQ(pictures.size(), 6u);
      serial = pictures;
    } else {
      EXPECT_TRUE(pictures == serial) << "pictures differ from those of -j 1";
    }
  }
}

// The sanitizer build starts and draws several times slower: the bound it checks is the same,
// the time around it is not.
constexpr double RETURNS_WITHIN = KZR_SANITIZE ? 6.0 : 2.0;

// --max-seconds ends the process that draws an archive: no picture and one line for it, while
// the others are drawn, and kzr returns soon after the bound.
TEST(KzrRender, MaxSecondsStopsAnArchiveAndDrawsTheOthers) {
  const std::string slow = KZR_REWALK_FIXTURE;  // one pass takes seconds (docs/robustness.md)
  std::string good = writeArchive("bounded/good.kzr", square(0, 0, 10, 10, {1, 2, 3}));
  std::string folder = harness::tempPath("bounded-pictures");
  std::string single = harness::tempPath("bounded-single");
  fs::create_directories(single);
  struct Case {
    std::vector<std::string> args;
    std::string folder;
    std::size_t pictures;
  } cases[] = {
      {{slow, good, "-o", folder, "--max-seconds", "1"}, folder, 1},
      {{"--max-seconds", "1", "-o", single + "/thumbnail.png", "--", slow}, single, 0},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    Outcome r = render(c.args);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, 1);
    // The warning of its long walk comes first, unless the bound ran out sooner: the pass is
    // drawn, after Mesa's start, which a loaded machine can make last the second (the warning
    // itself is the outputs tests' concern).
    std::string stopped = "kzr: " + slow + ": not done within 1 second; stopped\n";
    EXPECT_TRUE(r.err == stopped || r.err == "kzr: " + slow + LONG_WALK_WARNING + stopped) << r.err;
    EXPECT_LT(took.count(), RETURNS_WITHIN);  // the bound is the feature; the margin is generous
    std::map<std::string, kzrw::Bytes> pictures = filesIn(c.folder);
    EXPECT_EQ(pictures.size(), c.pictures);
    if (c.pictures == 1) {
      EXPECT_EQ(pictures.count("good.png"), 1u);
    }
  }
}

bool holdsHiddenFile(const std::string& folder) {
  std::error_code none;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, none)) {
    if (entry.path().filename().string()[0] == '.') return true;
  }
  return false;
}

// Ctrl-C, a TERM, or a reader of its messages gone (SIGPIPE) while archives are drawn: kzr ends
// by that signal, as a program without a handler would, and leaves neither a half-written
// picture nor a temporary file. A signal kzr was started to ignore changes nothing.
TEST(KzrRender, AnInterruptLeavesNoPartialOrTemporaryFile) {
  kzrw::Bytes slow = readFile(KZR_REWALK_FIXTURE);
  std::string first = writeArchive("interrupted/a.kzr", slow);
  std::string second = writeArchive("interrupted/b.kzr", slow);
  std::string missing = harness::tempPath("interrupted/missing.kzr");
  struct Case {
    const char* name;
    int signal;
    const char* disposition;  // for env(1): kzr started with the signal's default, or ignoring it
    bool sent;                // else kzr's own write of the missing archive's line raises it
    bool endsKzr;
  } cases[] = {
      {"interrupt", SIGINT, "--default-signal=INT", true, true},
      {"terminate", SIGTERM, "--default-signal=TERM", true, true},
      {"reader gone", SIGPIPE, "--default-signal=PIPE", false, true},
      {"interrupt ignored", SIGINT, "--ignore-signal=INT", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = harness::tempPath(std::string("interrupted-") + c.name);
    harness::ChildProcess child = harness::startKzr(
        {"render", missing, first, second, "-o", folder, "-j", "2", "--max-seconds", "2"},
        harness::through({"/usr/bin/env", c.disposition}));
    if (!c.sent) {  // nothing reads its stderr any more
      close(child.err);
      child.err = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    // Until the workers have their files.
    for (int i = 0; i < 500 && !holdsHiddenFile(folder); ++i) usleep(10000);
    if (c.sent) {
      ASSERT_TRUE(holdsHiddenFile(folder)) << "the workers did not start";
      kill(child.pid, c.signal);
    }
    harness::ChildResult result = harness::finishChild(child);
    if (c.endsKzr) {
      EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == c.signal)
          << "status " << result.status << ", stderr: " << result.err;
    } else {  // both stopped by --max-seconds
      EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 1)
          << "status " << result.status << ", stderr: " << result.err;
    }
    EXPECT_TRUE(filesIn(folder).empty());
  }
}

// A worker that dies (a crash, or killed by someone else) is no picture: its one line names the
// signal, and its file goes.
TEST(KzrRender, AWorkerThatDiesIsReportedAndLeavesNoFile) {
  std::string slow = writeArchive("crashed/slow.kzr", readFile(KZR_REWALK_FIXTURE));
  std::string folder = harness::tempPath("crashed-pictures");
  fs::create_directories(folder);
  harness::ChildProcess child = harness::startKzr({"render", slow, "-o", folder + "/slow.png"});
  std::vector<pid_t> workers;
  for (int i = 0; i < 500 && (workers = harness::childrenOf(child.pid)).empty(); ++i) usleep(10000);
  ASSERT_EQ(workers.size(), 1u);
  kill(workers[0], SIGKILL);  // as the kernel ends a process out of memory
  harness::ChildResult result = harness::finishChild(child);
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 1) << result.status;
  // The warning of its long walk comes first, unless the kill came sooner.
  std::string ended =
      "kzr: " + slow + ": its process ended by signal 9 (" + strsignal(SIGKILL) + ")\n";
  EXPECT_TRUE(result.err == ended || result.err == "kzr: " + slow + LONG_WALK_WARNING + ended)
      << result.err;
  EXPECT_TRUE(filesIn(folder).empty());
}

// On a terminal, one line counts the archives done, and is gone at the end.
TEST(KzrRender, TheProgressLineCountsFinishedArchives) {
  std::string red = writeArchive("progress/red.kzr", square(0, 0, 10, 10, {1, 2, 3}));
  std::string blue = writeArchive("progress/blue.kzr", square(0, 0, 10, 10, {3, 2, 1}));
  std::string command = std::string(harness::kzrPath()) + " render " + red + " " + blue + " -o " +
                        harness::tempPath("progress-pictures") + " -j 1";
  // script(1) runs the command on a terminal of its own and copies what it shows.
  Outcome r = harness::runChild({"/usr/bin/script", "-qec", command, "/dev/null"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("1 of 2 done: " + red), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 of 2 done: " + blue), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 4), "\r\033[K");
}

// One picture's name says PNG, in any case, as one export's says glTF; a folder, standard output
// and a device are no names to judge.
TEST(KzrRender, OnePicturesNameMustSayPng) {
  std::string folder = harness::tempPath("pictures.glb.d");
  fs::create_directories(folder);
  struct Case {
    std::string output;
    bool refused;
  } cases[] = {
      {"x.glb", true}, {"x.gltf", true}, {"x", true},      {"x.png.part", true},
      {".pngx", true}, {"x.png", false}, {"x.PNG", false}, {"x.Png", false},
  };
  for (const Case& c : cases) {
    std::string output = harness::tempPath("named-" + c.output);
    fs::remove(output);
    Outcome r = render({KZR_DEMO_ARCHIVE, "-o", output});
    if (c.refused) {
      EXPECT_EQ(r.exitCode, 2) << c.output;
      EXPECT_NE(r.err.find("must end in .png"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(output), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(output)) << c.output;
    } else {
      EXPECT_EQ(r.exitCode, 0) << c.output << ": " << r.err;
      EXPECT_TRUE(fs::exists(output)) << c.output;
    }
  }
  for (const std::string& output : {folder, std::string("/dev/null"), std::string("-")}) {
    Outcome r = render({KZR_DEMO_ARCHIVE, "-o", output});
    EXPECT_EQ(r.exitCode, 0) << output << ": " << r.err;
  }
}

// A thumbnail service makes the file itself, keeps it open and reads the picture through its own
// descriptor once the command has ended: an empty file is written where it is, not replaced. A
// picture that is not drawn leaves it as empty as it was.
TEST(KzrRender, AnEmptyFileIsWrittenInPlaceAndStaysEmptyOnFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // before -o
    bool drawn;
  } cases[] = {
      {"drawn", {KZR_DEMO_ARCHIVE, "--fit", "--size", "128"}, true},
      {"stopped", {"--max-seconds", "1", "--", KZR_REWALK_FIXTURE}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string picture = harness::tempPath(std::string("held-") + c.name + ".png");
    fs::remove(picture);
    int held = open(picture.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0) << std::strerror(errno);
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + (c.drawn ? 0 : 2), {"-o", picture});
    Outcome r = render(args);
    EXPECT_EQ(r.exitCode, c.drawn ? 0 : 1) << r.err;
    struct stat seen, named;
    ASSERT_EQ(fstat(held, &seen), 0);
    ASSERT_EQ(stat(picture.c_str(), &named), 0);
    EXPECT_EQ(seen.st_ino, named.st_ino) << "the file was replaced";
    EXPECT_EQ(named.st_mode & 07777, 0600u);
    std::string bytes(static_cast<std::size_t>(seen.st_size), '\0');
    EXPECT_EQ(pread(held, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(held);
    if (c.drawn) {
      EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
      EXPECT_EQ(readPicture(picture, 128).size(), 128u * 128u);
    } else {
      EXPECT_EQ(bytes, "");
    }
    EXPECT_FALSE(holdsHiddenFile(harness::tempPath(""))) << "a temporary file was left";
  }
}

TEST(KzrRender, UsageErrorsExitWithTwo) {
  std::string good = writeArchive("usage.kzr", square(0, 0, 10, 10, {1, 2, 3}));
  for (const std::vector<std::string>& args : {std::vector<std::string>{good},  // no -o
                                               {"-o", harness::tempPath("x.png")},
                                               {good, "-o", harness::tempPath("y.png"), "--bogus"},
                                               {good, "-o"},
                                               {good, "-o", "z.png", "--size", "15"},
                                               {good, "-o", "z.png", "--size", "4097"},
                                               {good, "-o", "z.png", "-j", "0"},
                                               {good, "-o", "z.png", "--max-seconds", "0"},
                                               {good, "-o", "z.png", "--max-seconds", "-1"}}) {
    Outcome r = render(args);
    EXPECT_EQ(r.exitCode, 2) << args.size() << " arguments, the first " << args[0];
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace

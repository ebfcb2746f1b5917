// kzr as a hostile user or a careless script runs it: numbers written oddly, limits of the
// system, names that lead elsewhere, signals of every kind, a file system that hangs, passes
// that walk far and long, and other writers at the same names. Each table holds one row a case;
// every row runs kzr in a folder of its own and then requires that no temporary file is left.
//
// The slow archives are written by each test at the smallest size that shows its case: a table
// of entries that each name one model whose strip runs over the rest of the file, so that one
// pass walks about as many times the file's bytes as there are entries, and draws nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_writer.h"
#include "child_process.h"
#include "kzr_runner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void put32(kzrw::Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// `entries` table entries naming one model of one strip that runs to the end of a file of
// `size` bytes: one pass walks about `entries` times the file.
kzrw::Bytes slowArchive(std::size_t size, std::uint32_t entries) {
  const std::uint32_t model = 8 + 8 * entries;
  kzrw::Bytes bytes(size, 0x01);
  std::fill(bytes.begin(), bytes.begin() + model + 64 + 0x61, 0);
  put32(bytes, 0, entries);
  for (std::uint32_t i = 0; i < entries; ++i) put32(bytes, 8 + 8 * i, model);
  bytes[model + 0x1B] = 1;  // one mesh
  put32(bytes, model + 64 + 0x1C, 0x200);
  put32(bytes, model + 64 + 0x28, 2);
  return bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The byte length the .gltf gives its buffer.
std::string bufferLength(const std::string& gltf) {
  std::string json = readFile(gltf);
  std::size_t at = json.find("\"byteLength\": ");
  if (at == std::string::npos) return "";
  at += std::strlen("\"byteLength\": ");
  return json.substr(at, json.find_first_not_of("0123456789", at) - at);
}

// A .glb whose header gives its length: the whole file, and more than the header.
bool isWholeGlb(const std::string& path) {
  std::string bytes = readFile(path);
  if (bytes.size() < 20 || bytes.compare(0, 4, "glTF") != 0) return false;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= std::uint32_t(std::uint8_t(bytes[8 + i])) << (8 * i);
  return length == bytes.size();
}

// A .gltf that names `bin` beside it, which holds as many bytes as the JSON says.
bool namesItsBin(const std::string& gltf, const std::string& bin) {
  std::string json = readFile(gltf);
  std::string folder = fs::path(gltf).parent_path();
  return json.find("\"uri\": \"" + bin + "\"") != std::string::npos &&
         fs::exists(folder + "/" + bin) &&
         bufferLength(gltf) == std::to_string(fs::file_size(folder + "/" + bin));
}

std::string rowFolder(const std::string& name) {
  std::string folder = std::string(KZR_HOSTILE_WORK_DIR) + "/" + name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void copyDemo(const std::string& folder, const std::string& name = "a.kzr") {
  fs::copy_file(KZR_DEMO_ARCHIVE, folder + "/" + name);
}

void copyRewalk(const std::string& folder, const std::string& name) {
  fs::copy_file(KZR_REWALK_FIXTURE, folder + "/" + name);
}

// kzr's temporary files in the folder and the folders in it.
std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code none;
  for (const auto& entry : fs::recursive_directory_iterator(folder, none)) {
    if (entry.path().filename().string().rfind(".kzr-", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

bool waitFor(const std::function<bool()>& done, double seconds = 10) {
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// How kzr is started: in the row's folder, with every signal at its default, under the limits
// asked for.
struct Launch {
  std::vector<std::string> args;  // after kzr; "@NAME" is NAME in the row's folder
  std::string in = "/dev/null";   // standard input, "@" as in args
  enum Out { CAPTURED, DEV_FULL, NO_READER, CLOSED, APPENDED } out = CAPTURED;
  long openFiles = 0;  // ulimit -n; 0: the test's own
  std::vector<std::string> env = {};
  long fileBlocks = 0;          // ulimit -f, in KiB; 0: none
  std::string closed = "";      // the standard descriptors closed last, e.g. "0 2"
  std::string appendedTo = "";  // stdout's file for APPENDED, "@" as in args
};

std::string inFolder(const std::string& arg, const std::string& folder) {
  return arg.rfind('@', 0) == 0 ? folder + "/" + arg.substr(1) : arg;
}

harness::ChildProcess start(const Launch& launch, const std::string& folder) {
  const char* script =
      "fd=$1; files=$2; blocks=$3; in=$4; out=$5; closed=$6; appended=$7; shift 7;"
      "cd \"$KZR_ROW_FOLDER\" || exit 99; ulimit -c 0; exec <\"$in\" || exit 99;"
      "case $out in full) exec >/dev/full;; noreader) exec >&\"$fd\";; closed) exec >&-;;"
      " appended) exec >>\"$appended\";; esac;"
      "[ \"$blocks\" = 0 ] || ulimit -f \"$blocks\" || exit 99;"
      "[ \"$files\" = 0 ] || ulimit -n \"$files\" || exit 99;"
      "for c in $closed; do eval \"exec $c>&-\"; done; exec \"$@\"";
  int noReader[2] = {-1, -1};
  if (launch.out == Launch::NO_READER && pipe2(noReader, O_CLOEXEC) == 0) close(noReader[0]);
  const char* out = launch.out == Launch::DEV_FULL    ? "full"
                    : launch.out == Launch::NO_READER ? "noreader"
                    : launch.out == Launch::CLOSED    ? "closed"
                    : launch.out == Launch::APPENDED  ? "appended"
                                                      : "captured";
  std::vector<std::string> argv = {"/usr/bin/env",
                                   "--default-signal",
                                   "/bin/bash",
                                   "-c",
                                   script,
                                   "kzr-row",
                                   std::to_string(noReader[1]),
                                   std::to_string(launch.openFiles),
                                   std::to_string(launch.fileBlocks),
                                   inFolder(launch.in, folder),
                                   out,
                                   launch.closed,
                                   inFolder(launch.appendedTo, folder),
                                   harness::kzrPath()};
  for (const std::string& arg : launch.args) argv.push_back(inFolder(arg, folder));
  harness::ChildOptions options;
  options.env = launch.env;
  options.env.push_back("KZR_ROW_FOLDER=" + folder);
  options.keepFd = noReader[1];
  harness::ChildProcess child = harness::startChild(argv, options);
  if (noReader[1] >= 0) close(noReader[1]);
  return child;
}

// Reads the child to its end and reaps it; a kzr that runs on past 30 s is killed, so that a
// row that fails does not hang the run.
harness::ChildResult finish(harness::ChildProcess& child) {
  return harness::finishChild(child, 30);
}

std::string describe(const harness::ChildResult& result) {
  std::ostringstream text;
  if (WIFSIGNALED(result.status)) {
    text << "ended by signal " << WTERMSIG(result.status);
  } else {
    text << "status " << result.exitCode;
  }
  return text.str() + ", stderr: " + result.err;
}

// A row as gtest prints it: its name.
template <class R>
void printRow(const R& row, std::ostream* out) {
  *out << row.name;
}

// A row's name as gtest takes it.
template <class R>
std::string rowName(const ::testing::TestParamInfo<R>& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// --- Usage -------------------------------------------------------------------------------------

struct UsageRow {
  const char* name;
  std::vector<std::string> args;  // "@NAME" is NAME in the row's folder
  std::string err;
};
void PrintTo(const UsageRow& row, std::ostream* out) { printRow(row, out); }

// A value no option takes is a usage error that says what the option takes, in a line a user
// can read: never a bound of 309 digits, never a number read as octal or infinity as a bound.
class Usage : public ::testing::TestWithParam<UsageRow> {};

TEST_P(Usage, IsRefusedWithTheRange) {
  const UsageRow& row = GetParam();
  std::string folder = rowFolder(std::string("usage-") + row.name);
  std::vector<std::string> args;
  for (const std::string& arg : row.args) args.push_back(inFolder(arg, folder));
  harness::ChildResult result = harness::runKzr(args);
  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
  EXPECT_LT(result.err.size(), 200u) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(fs::is_empty(folder));
}

const std::string demo = KZR_DEMO_ARCHIVE;

INSTANTIATE_TEST_SUITE_P(
    KzrHostile, Usage,
    ::testing::ValuesIn(std::vector<UsageRow>{
        {"seconds-nan",
         {"render", demo, "-o", "@usage.png", "--max-seconds", "nan"},
         "--max-seconds: nan is not a number of seconds"},
        {"seconds-infinite",
         {"render", demo, "-o", "@usage.png", "--max-seconds", "inf"},
         "inf is not a number of seconds"},
        {"seconds-past-a-day",
         {"render", demo, "-o", "@usage.png", "--max-seconds", "9.2e9"},
         "9.2e9 is out of range: seconds, more than 0 and at most 86400 (a day)"},
        {"seconds-past-a-double",
         {"render", demo, "-o", "@usage.png", "--max-seconds", "1e400"},
         "1e400 is out of range"},
        {"seconds-negative",
         {"render", demo, "-o", "@usage.png", "--max-seconds", "-1"},
         "-1 is out of range"},
        {"jobs-not-a-number",
         {"render", demo, "-o", "@usage.png", "-j", "abc"},
         "--jobs: abc is not a whole number from 1 to 4096"},
        {"jobs-of-twenty-digits",
         {"render", demo, "-o", "@usage.png", "-j", "99999999999999999999"},
         "is out of range: a whole number from 1 to 4096"},
        {"jobs-zero",
         {"render", demo, "-o", "@usage.png", "-j", "0"},
         "--jobs: 0 is out of range: a whole number from 1 to 4096"},
        {"size-in-hex",
         {"render", demo, "-o", "@usage.png", "--size", "0x100"},
         "--size: 0x100 is not a whole number from 16 to 4096"},
        {"empty-picture-name", {"render", demo, "-o", ""}, "--output: the name is empty"},
        {"empty-scene-name", {"export", demo, "-o", ""}, "--output: the name is empty"},
        {"info-seconds-nan",
         {"info", demo, "--max-seconds", "nan"},
         "nan is not a number of seconds"},
        {"calls-seconds-nan",
         {"calls", demo, "--max-seconds", "nan"},
         "nan is not a number of seconds"},
        {"export-seconds-nan",
         {"export", demo, "-o", "@usage.glb", "--max-seconds", "nan"},
         "nan is not a number of seconds"},
        {"info-jobs-zero", {"info", demo, "-j", "0"}, "--jobs: 0 is out of range"},
        {"calls-jobs-zero", {"calls", demo, "-j", "0"}, "--jobs: 0 is out of range"},
        {"export-jobs-zero",
         {"export", demo, "-o", "@usage.glb", "-j", "0"},
         "--jobs: 0 is out of range"},
    }),
    rowName<UsageRow>);

// The side of a PNG, 0 when it is none.
unsigned pictureSide(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return 0;
  unsigned side = image.width == image.height ? image.width : 0;
  png_image_free(&image);
  return side;
}

struct DecimalRow {
  const char* name;
  std::vector<std::string> args;
  unsigned side;
};
void PrintTo(const DecimalRow& row, std::ostream* out) { printRow(row, out); }

// Leading zeros are decimal, as a user writes them: 0256 is 256 and 08 is 8, not octal.
class Decimal : public ::testing::TestWithParam<DecimalRow> {};

TEST_P(Decimal, LeadingZerosAreDecimal) {
  const DecimalRow& row = GetParam();
  std::string picture = rowFolder(std::string("decimal-") + row.name) + "/picture.png";
  std::vector<std::string> args = {"render", KZR_DEMO_ARCHIVE, "-o", picture};
  args.insert(args.end(), row.args.begin(), row.args.end());
  harness::ChildResult result = harness::runKzr(args);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(pictureSide(picture), row.side);
}

INSTANTIATE_TEST_SUITE_P(KzrHostile, Decimal,
                         ::testing::ValuesIn(std::vector<DecimalRow>{
                             {"size-0256", {"--size", "0256"}, 256},
                             {"size-0100", {"--size", "0100"}, 100},
                             {"jobs-08", {"-j", "08"}, 256},
                             {"size-with-a-sign", {"--size", "+64"}, 64},
                         }),
                         rowName<DecimalRow>);

// --- Outcomes ----------------------------------------------------------------------------------

struct Row {
  const char* name;
  std::function<void(const std::string& folder)> setup;
  Launch launch;
  int exitCode;                        // -1: ends by `signal`
  std::string err;                     // a part of stderr; "" for an empty stderr
  std::string out;                     // all of stdout; "*" for anything
  std::vector<std::string> made = {};  // files it leaves in the folder
  std::vector<std::string> notMade = {};
  // While kzr runs, for a change made to the folder behind its back.
  std::function<void(const std::string& folder)> during = nullptr;
  int signal = 0;
  std::string notInOut = "";      // of stdout
  bool sanitizersCannot = false;  // their runtime needs descriptors of its own
  // After kzr ended, for what the files hold.
  std::function<void(const std::string& folder)> check = nullptr;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

void demoAndB(const std::string& folder) {
  copyDemo(folder);
  copyDemo(folder, "b.kzr");
}

// The preloaded file system that hangs on one path (hung_open.cpp).
std::vector<std::string> hungAt(const std::string& path) {
  return {"LD_PRELOAD=" KZR_HUNG_OPEN_LIBRARY, "KZR_TEST_HUNG_PATH=" + path,
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

std::string rowPath(const std::string& row, const std::string& name) {
  return std::string(KZR_HOSTILE_WORK_DIR) + "/" + row + "/" + name;
}

void writeSlow(const std::string& folder, const std::string& name, std::size_t size,
               std::uint32_t entries) {
  kzrw::writeFile(folder + "/" + name, slowArchive(size, entries));
}

// About five seconds of walking for one pass, far past the rows' bounds of one.
void fiveSecondPass(const std::string& folder) { writeSlow(folder, "slow.kzr", 1 << 20, 2500); }

void PrintTo(const Row& row, std::ostream* out) { printRow(row, out); }

void demoAndEmpty(const std::string& folder, const std::string& name) {
  copyDemo(folder);
  std::ofstream(folder + "/" + name).close();
}

const std::string OTHERS_BYTES(100000, 'x');

// Another program writing the empty file kzr writes in place, once kzr holds it (its lock seen
// through a descriptor of our own).
void anotherWriterOf(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(waitFor([&] {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  })) << "kzr never held "
      << path;
  EXPECT_EQ(pwrite(fd, OTHERS_BYTES.data(), OTHERS_BYTES.size(), 0),
            static_cast<ssize_t>(OTHERS_BYTES.size()));
  close(fd);
}

void holdsTheOthersBytes(const std::string& path) {
  EXPECT_EQ(readFile(path) == OTHERS_BYTES, true) << fs::file_size(path) << " bytes";
}

void gltfLinkedIntoAnotherFolder(const std::string& folder) {
  copyDemo(folder);
  fs::create_directory(folder + "/other");
  fs::create_symlink("other/z.gltf", folder + "/w.gltf");
}

// A .bin named so that it leads to its own .gltf.
std::function<void(const std::string&)> binLinkedToGltf(const std::string& target) {
  return [target](const std::string& d) {
    copyDemo(d);
    fs::create_directory(d + "/sub");
    fs::create_symlink(target.empty() ? d + "/y.gltf" : target, d + "/y.bin");
  };
}

// Each row runs kzr once and checks all it says and leaves.
class Outcomes : public ::testing::TestWithParam<Row> {};

TEST_P(Outcomes, SayWhatHappenedAndLeaveNothingBehind) {
  const Row& row = GetParam();
  if (SANITIZED && row.sanitizersCannot) GTEST_SKIP() << "not under the sanitizers";
  std::string folder = rowFolder(row.name);
  row.setup(folder);
  harness::ChildProcess child = start(row.launch, folder);
  if (row.during) row.during(folder);
  harness::ChildResult result = finish(child);
  if (row.exitCode >= 0) {
    EXPECT_EQ(result.exitCode, row.exitCode) << describe(result);
  } else {
    EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == row.signal)
        << describe(result);
  }
  if (row.err.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
  }
  if (row.out != "*") {
    EXPECT_EQ(result.out, row.out);
  }
  if (!row.notInOut.empty()) {
    EXPECT_EQ(result.out.find(row.notInOut), std::string::npos) << result.out;
  }
  for (const std::string& name : row.made) EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
  for (const std::string& name : row.notMade) EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
  if (row.check) row.check(folder);
  EXPECT_EQ(leftovers(folder), std::vector<std::string>());
  if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    KzrHostile, Outcomes,
    ::testing::ValuesIn(std::vector<Row>{
        {"batch-stdout-on-dev-full",
         demoAndB,
         {{"export", "@a.kzr", "@b.kzr", "-o", "@out"}, "/dev/null", Launch::DEV_FULL},
         1,
         "kzr: standard output: cannot write it: No space "
         "left on device\n",
         "*",
         {"out/a.glb", "out/b.glb"}},
        {"a-failed-rename-prints-no-success-line",
         [](const std::string& d) {
           copyDemo(d);
           writeSlow(d, "s.kzr", 1 << 20, 600);
         },
         {{"export", "@a.kzr", "@s.kzr", "-o", "@out"}},
         1,
         "/out/s.glb: cannot replace it: Is a directory\n",
         "*",
         {"out/a.glb"},
         {},
         [](const std::string& d) {
           ASSERT_TRUE(waitFor([&] { return fs::exists(d + "/out/a.glb"); }));
           fs::create_directories(d + "/out/s.glb/in-the-way");
         },
         0,
         "s.glb"},
        {"picture-to-a-closed-stdout",
         [](const std::string& d) { copyDemo(d); },
         {{"render", "@a.kzr", "-o", "-"}, "/dev/null", Launch::CLOSED},
         1,
         "kzr: -: standard output is closed\n",
         "*"},
        {"dangling-link-for-the-folder",
         [](const std::string& d) {
           demoAndB(d);
           fs::create_symlink("nowhere", d + "/out");
         },
         {{"render", "@a.kzr", "@b.kzr", "-o", "@out"}},
         1,
         "/out: is a link to nowhere, which leads to "
         "nothing; no folder is made through it\n",
         ""},
        {"glut-options-before-the-path",
         [](const std::string& d) { copyDemo(d); },
         {{"view", "-display", ":1", "a.kzr"}},
         1,
         "kzr: :1: taken for PATH, since GLUT options go "
         "after it: kzr view a.kzr -display :1\n",
         ""},
        {"four-open-files",
         [](const std::string& d) { copyDemo(d); },
         {{"render", "@a.kzr", "-o", "@a.png"}, "/dev/null", Launch::CAPTURED, 4},
         1,
         "Too many open files: the limit of open files is 4 "
         "(ulimit -n), and kzr needs about 13\n",
         "",
         {},
         {"a.png"},
         nullptr,
         0,
         "",
         true},
        {"more-jobs-than-open-files-wait-their-turn",
         [](const std::string& d) {
           for (int i = 0; i < 12; ++i) copyDemo(d, "d" + std::to_string(i) + ".kzr");
         },
         {{"render", "@d0.kzr", "@d1.kzr", "@d2.kzr", "@d3.kzr", "@d4.kzr", "@d5.kzr", "@d6.kzr",
           "@d7.kzr", "@d8.kzr", "@d9.kzr", "@d10.kzr", "@d11.kzr", "-o", "@out", "-j", "12",
           "--size", "16"},
          "/dev/null",
          Launch::CAPTURED,
          32},
         0,
         "",
         "",
         {"out/d0.png", "out/d5.png", "out/d11.png"}},
        {"names-in-the-folder-linked-to-one-file",
         [](const std::string& d) {
           demoAndB(d);
           fs::create_directory(d + "/out");
           fs::create_symlink("b.png", d + "/out/a.png");
         },
         {{"render", "@a.kzr", "@b.kzr", "-o", "@out"}},
         1,
         "/b.kzr: same picture file as " +
             rowPath("names-in-the-folder-linked-to-one-file", "a.kzr"),
         "",
         {"out/b.png"}},
        {"view-of-dev-stdin",
         [](const std::string& d) { copyDemo(d); },
         {{"view", "/dev/stdin"}, "@a.kzr"},
         1,
         "kzr: /dev/stdin: is kzr's standard input, which "
         "becomes the viewer's console",
         ""},
        {"view-of-proc-self-fd-0",
         [](const std::string& d) { copyDemo(d); },
         {{"view", "/proc/self/fd/0"}, "@a.kzr"},
         1,
         "kzr: /proc/self/fd/0: is kzr's standard input",
         ""},
        {"view-of-dev-fd-0",
         [](const std::string& d) { copyDemo(d); },
         {{"view", "/dev/fd/0"}, "@a.kzr"},
         1,
         "kzr: /dev/fd/0: is kzr's standard input",
         ""},
        {"view-with-nobody-reading-stdout",
         [](const std::string& d) { copyDemo(d); },
         {{"view", "@a.kzr"}, "/dev/null", Launch::NO_READER},
         1,
         "kzr: standard output: is a pipe that nobody reads; "
         "the viewer would end at its first "
         "line\n",
         "*"},
        {"calls-into-a-pipe-nobody-reads",
         [](const std::string& d) { copyDemo(d); },
         {{"calls", "@a.kzr"}, "/dev/null", Launch::NO_READER},
         -1,
         "",
         "*",
         {},
         {},
         nullptr,
         SIGPIPE},
        {"picture-of-a-hung-file-system-within-the-bound",
         [](const std::string& d) { copyDemo(d, "hung.kzr"); },
         {{"render", "@hung.kzr", "-o", "@hung.png", "--max-seconds", "1"},
          "/dev/null",
          Launch::CAPTURED,
          0,
          hungAt(rowPath("picture-of-a-hung-file-system-within-"
                         "the-bound",
                         "hung.kzr"))},
         1,
         "/hung.kzr: not done within 1 second; stopped\n",
         "",
         {},
         {"hung.png"}},
        {"info-of-a-hung-file-system-within-the-bound",
         [](const std::string& d) { copyDemo(d, "hung.kzr"); },
         {{"info", "--max-seconds", "1", "@hung.kzr"},
          "/dev/null",
          Launch::CAPTURED,
          0,
          hungAt(rowPath("info-of-a-hung-file-system-within-the-bound", "hung.kzr"))},
         1,
         "/hung.kzr: not done within 1 second; stopped\n",
         ""},
        {"info-within-the-bound",
         fiveSecondPass,
         {{"info", "@slow.kzr", "--max-seconds", "1"}},
         1,
         "/slow.kzr: not done within 1 second; stopped\n",
         ""},
        {"info-json-within-the-bound",
         fiveSecondPass,
         {{"info", "--json", "@slow.kzr", "--max-seconds", "1"}},
         1,
         "/slow.kzr: not done within 1 second; stopped\n",
         "[\n{\"path\":\"" + rowPath("info-json-within-the-bound", "slow.kzr") +
             "\",\"reason\":\"not done within 1 second; "
             "stopped\"}\n]\n"},
        {"calls-within-the-bound",
         fiveSecondPass,
         {{"calls", "@slow.kzr", "--max-seconds", "1"}},
         1,
         "/slow.kzr: not done within 1 second; stopped\n",
         "*"},
        {"export-within-the-bound",
         fiveSecondPass,
         {{"export", "@slow.kzr", "-o", "@slow.gltf", "--max-seconds", "1"}},
         1,
         "/slow.kzr: not done within 1 second; stopped\n",
         "",
         {},
         {"slow.gltf", "slow.bin"}},
        // The geometry cannot be kept: the export ends then,
        // not when its pass would.
        {"export-that-cannot-keep-its-geometry-ends-at-once",
         [](const std::string& d) { copyRewalk(d, "r.kzr"); },
         {{"export", "@r.kzr", "-o", "@r.glb", "--max-seconds", "30"},
          "/dev/null",
          Launch::CAPTURED,
          0,
          {},
          64},
         1,
         "/r.glb: cannot write it: File too large\n",
         "",
         {},
         {"r.glb"}},
        // Links are compared by what they reach, not by their
        // text.
        {"bin-a-link-to-its-gltf-by-dot",
         binLinkedToGltf("./y.gltf"),
         {{"export", "@a.kzr", "-o", "@y.gltf"}},
         1,
         "/y.bin: is the .gltf itself\n",
         "",
         {},
         {"y.gltf"}},
        {"bin-a-link-to-its-gltf-through-a-folder",
         binLinkedToGltf("sub/../y.gltf"),
         {{"export", "@a.kzr", "-o", "@y.gltf"}},
         1,
         "/y.bin: is the .gltf itself\n",
         "",
         {},
         {"y.gltf"}},
        {"bin-a-link-to-its-gltf-by-its-whole-path",
         binLinkedToGltf(""),
         {{"export", "@a.kzr", "-o", "y.gltf"}},
         1,
         "kzr: y.bin: is the .gltf itself\n",
         "",
         {},
         {"y.gltf"}},
        {"gltf-a-link-into-another-folder",
         gltfLinkedIntoAnotherFolder,
         {{"export", "@a.kzr", "-o", "@w.gltf"}},
         1,
         "/w.gltf: is a link into another folder, where its "
         ".bin would not lie beside the "
         "name read; name the file it leads to, or write a "
         ".glb\n",
         "",
         {},
         {"other/z.gltf", "other/w.bin", "w.bin"}},
        {"gltf-a-link-beside-it",
         [](const std::string& d) {
           copyDemo(d);
           fs::create_symlink("z.gltf", d + "/v.gltf");
         },
         {{"export", "@a.kzr", "-o", "@v.gltf"}},
         0,
         "",
         "*",
         {"z.gltf", "v.bin"},
         {"z.bin"},
         nullptr,
         0,
         "",
         false,
         [](const std::string& d) { EXPECT_TRUE(namesItsBin(d + "/z.gltf", "v.bin")); }},
        // An empty file written in place is shared with
        // whoever else writes it.
        {"empty-file-written-by-another-while-drawn",
         [](const std::string& d) {
           demoAndEmpty(d, "e.png");
           writeSlow(d, "s.kzr", 1 << 20, 500);
         },
         {{"render", "@s.kzr", "-o", "@e.png"}},
         1,
         "/e.png: was written by another program while kzr "
         "drew; left as that program wrote "
         "it\n",
         "",
         {},
         {},
         [](const std::string& d) { anotherWriterOf(d + "/e.png"); },
         0,
         "",
         false,
         [](const std::string& d) { holdsTheOthersBytes(d + "/e.png"); }},
        {"empty-file-written-by-another-then-stopped",
         [](const std::string& d) {
           demoAndEmpty(d, "e.png");
           fiveSecondPass(d);
         },
         {{"render", "@slow.kzr", "-o", "@e.png", "--max-seconds", "1"}},
         1,
         "/slow.kzr: not done within 1 second; stopped\n",
         "",
         {},
         {},
         [](const std::string& d) { anotherWriterOf(d + "/e.png"); },
         0,
         "",
         false,
         [](const std::string& d) { holdsTheOthersBytes(d + "/e.png"); }},
        // Limits name themselves.
        {"eleven-open-files",
         [](const std::string& d) { copyDemo(d); },
         {{"render", "@a.kzr", "-o", "@a.png"}, "/dev/null", Launch::CAPTURED, 11},
         1,
         "/a.png: Too many open files: the limit of open "
         "files is 11 (ulimit -n), and kzr needs "
         "about 13\n",
         "",
         {},
         {"a.png"},
         nullptr,
         0,
         "",
         true},
        {"view-at-four-open-files",
         [](const std::string& d) { copyDemo(d); },
         {{"view", "@a.kzr"}, "/dev/null", Launch::CAPTURED, 4},
         1,
         "kzr: cannot hand the path to the viewer: Too many "
         "open files: the limit of open files "
         "is 4 (ulimit -n), and kzr needs about 5\n",
         "",
         {},
         {},
         nullptr,
         0,
         "",
         true},
        {"no-process-can-start",
         [](const std::string& d) { copyDemo(d); },
         {{"render", "@a.kzr", "-o", "@a.png"},
          "/dev/null",
          Launch::CAPTURED,
          0,
          {"LD_PRELOAD=" KZR_FAILING_FORK_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0"}},
         1,
         "/a.kzr: cannot start its process: Resource "
         "temporarily unavailable: the limit of "
         "processes is reached (",
         "",
         {},
         {"a.png"}},
        {"picture-onto-its-own-archive",
         [](const std::string& d) { copyDemo(d); },
         {{"render", "@a.kzr", "-o", "-"}, "/dev/null", Launch::APPENDED, 0, {}, 0, "", "@a.kzr"},
         1,
         "kzr: -: standard output is the archive " +
             rowPath("picture-onto-its-own-archive", "a.kzr") +
             " itself, the one to draw; nothing is written "
             "into it: send standard output to "
             "another file\n",
         "",
         {},
         {},
         nullptr,
         0,
         "",
         false,
         [](const std::string& d) {
           EXPECT_EQ(readFile(d + "/a.kzr"), readFile(KZR_DEMO_ARCHIVE));
         }},
    }),
    rowName<Row>);

// --- Closed standard descriptors --------------------------------------------------------------

struct ClosedRow {
  const char* name;
  std::vector<std::string> args;  // "@NAME" is NAME in the row's folder
  bool resultOnStdout;            // a closed stdout is then a clear failure
  std::function<void(const std::string& folder)> check;
};
void PrintTo(const ClosedRow& row, std::ostream* out) { printRow(row, out); }

// kzr started with stdin, stdout or stderr closed, as cron, a file manager or a daemon may start
// it: no output, temporary file or pipe lands on the closed number, so every output is whole
// (an old file replaced, an empty one written in place), and a result that goes to stdout
// fails, saying so, rather than vanish.
class ClosedDescriptors : public ::testing::TestWithParam<std::tuple<ClosedRow, std::string>> {};

TEST_P(ClosedDescriptors, NeverEmptyAnOutputNorFakeASuccess) {
  const auto& [row, closed] = GetParam();
  std::string digits = closed;
  digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
  std::string folder = rowFolder(std::string("closed-") + row.name + "-" + digits);
  copyDemo(folder);
  copyDemo(folder, "b.kzr");
  for (const char* old : {"a.png", "f.glb", "y.gltf", "y.bin", "p.html"}) {
    std::ofstream(folder + "/" + old) << "old";
  }
  std::ofstream(folder + "/e.png").close();
  // The thumbnail service's own descriptor.
  int held = ::open((folder + "/e.png").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  Launch launch{row.args};
  launch.closed = closed;
  harness::ChildProcess child = start(launch, folder);
  harness::ChildResult result = finish(child);
  bool stdoutClosed = closed.find('1') != std::string::npos;
  if (row.resultOnStdout && stdoutClosed) {
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    if (closed.find('2') == std::string::npos) {
      EXPECT_NE(result.err.find("standard output"), std::string::npos) << result.err;
      EXPECT_NE(result.err.find("closed"), std::string::npos) << result.err;
    }
  } else {
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    if (row.check) row.check(folder);
  }
  if (row.resultOnStdout && !stdoutClosed) {
    EXPECT_NE(result.out, "");
  }
  struct stat seen;
  ASSERT_EQ(fstat(held, &seen), 0);
  if (row.args.back() == "@e.png") {
    EXPECT_GT(seen.st_size, 0) << "the picture never reached the service's descriptor";
  }
  close(held);
  EXPECT_EQ(leftovers(folder), std::vector<std::string>());
  if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

void isPicture(const std::string& path) { EXPECT_EQ(pictureSide(path), 256u) << path; }

INSTANTIATE_TEST_SUITE_P(
    KzrHostile, ClosedDescriptors,
    ::testing::Combine(::testing::ValuesIn(std::vector<ClosedRow>{
                           {"info", {"info", "@a.kzr"}, true, nullptr},
                           {"calls", {"calls", "@a.kzr"}, true, nullptr},
                           {"picture",
                            {"render", "@a.kzr", "-o", "@a.png"},
                            false,
                            [](const std::string& d) { isPicture(d + "/a.png"); }},
                           {"picture-in-place",
                            {"render", "@a.kzr", "-o", "@e.png"},
                            false,
                            [](const std::string& d) { isPicture(d + "/e.png"); }},
                           {"glb",
                            {"export", "@a.kzr", "-o", "@f.glb"},
                            false,
                            [](const std::string& d) { EXPECT_TRUE(isWholeGlb(d + "/f.glb")); }},
                           {"gltf",
                            {"export", "@a.kzr", "-o", "@y.gltf"},
                            false,
                            [](const std::string& d) {
                              EXPECT_TRUE(namesItsBin(d + "/y.gltf", "y.bin"));
                            }},
                           {"page",
                            {"export", "@a.kzr", "-o", "@p.html"},
                            false,
                            [](const std::string& d) {
                              EXPECT_EQ(readFile(d + "/p.html").rfind("<!DOCTYPE html>", 0), 0u);
                            }},
                           {"batch",
                            {"render", "@a.kzr", "@b.kzr", "-o", "@out", "-j", "2"},
                            false,
                            [](const std::string& d) {
                              isPicture(d + "/out/a.png");
                              isPicture(d + "/out/b.png");
                            }},
                       }),
                       ::testing::Values("0", "1", "2", "0 1 2")),
    [](const ::testing::TestParamInfo<std::tuple<ClosedRow, std::string>>& info) {
      std::string name = std::get<0>(info.param).name;
      std::string closed = std::get<1>(info.param);
      closed.erase(std::remove(closed.begin(), closed.end(), ' '), closed.end());
      std::replace(name.begin(), name.end(), '-', '_');
      return name + "_closing_" + closed;
    });

// --- Waits under the bound ---------------------------------------------------------------------

// A folder another program holds locked: the export of a .gltf, which renames its pair under
// the folder's lock, gives up at its --max-seconds, and a signal ends it while it waits.
TEST(KzrHostile, ALockedFolderIsWaitedForWithinTheBoundAndUntilASignal) {
  std::string folder = rowFolder("locked-folder");
  copyDemo(folder);
  int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  harness::ChildProcess bound =
      start({{"export", "@a.kzr", "-o", "@x.gltf", "--max-seconds", "1"}}, folder);
  // Killed by the harness well before the lock's own ten seconds, unless the bound ends it.
  harness::ChildResult result = harness::finishChild(bound, 5);
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_NE(result.err.find("/x.gltf: not done within 1 second: its folder is locked by another "
                            "program; not replaced\n"),
            std::string::npos)
      << result.err;
  harness::ChildProcess waiting = start({{"export", "@a.kzr", "-o", "@x.gltf"}}, folder);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  kill(waiting.pid, SIGTERM);
  result = harness::finishChild(waiting, 5);
  EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGTERM) << describe(result);
  close(lock);
  for (const char* made : {"x.gltf", "x.bin"}) EXPECT_FALSE(fs::exists(folder + "/" + made));
  EXPECT_EQ(leftovers(folder), std::vector<std::string>());
  if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

// --- Races with the look at a destination ------------------------------------------------------

// Renames a regular file, an empty one, a link (to a file of the name's own) and a FIFO over
// each of `paths` in turn, as fast as it can, until told to stop.
void swapOver(const std::vector<std::string>& paths, const std::atomic<bool>& stop) {
  for (unsigned i = 0; !stop; ++i) {
    const std::string& path = paths[i % paths.size()];
    std::string spare = path + ".swap";
    fs::remove(spare);
    switch (i / paths.size() % 4) {
      case 0: std::ofstream(spare) << "old"; break;
      case 1: std::ofstream(spare).close(); break;
      case 2: fs::create_symlink(fs::path(path).stem().string() + "-aside.png", spare); break;
      default: mkfifo(spare.c_str(), 0644);
    }
    rename(spare.c_str(), path.c_str());
  }
  for (const std::string& path : paths) fs::remove(path + ".swap");
}

// Whatever is swapped in between kzr's look at a destination and its writing, every scene
// ends written or in a failure that is true of what was there: never a reason of the race
// itself (a link met where none was, a FIFO opened as a file, a link gone when read).
TEST(KzrHostile, ADestinationSwappedWhileKzrLooksGivesTheOutputOrATrueFailure) {
  std::string folder = rowFolder("swapped");
  fs::create_directory(folder + "/out");
  std::vector<std::string> args = {"export"}, names;
  for (int i = 0; i < 8; ++i) {
    std::string name = "d" + std::to_string(i);
    copyDemo(folder, name + ".kzr");
    args.push_back("@" + name + ".kzr");
    names.push_back(folder + "/out/" + name + ".glb");
  }
  args.insert(args.end(), {"-o", "@out"});
  std::atomic<bool> stop{false};
  std::thread swapper(swapOver, std::cref(names), std::cref(stop));
  std::map<std::string, int> failures;
  int runs = 0;
  for (auto until = Clock::now() + std::chrono::seconds(2); Clock::now() < until; ++runs) {
    harness::ChildProcess run = start({args}, folder);
    std::istringstream lines(finish(run).err);
    for (std::string line; std::getline(lines, line);) {
      ++failures[line.substr(line.find(".glb: ") + 1)];
    }
  }
  stop = true;
  swapper.join();
  for (const auto& [failure, count] : failures) {
    bool true_ = failure == "glb: FIFO with no reader" ||
                 failure == "glb: changes each time it is looked at; not written";
    EXPECT_TRUE(true_) << count << " of " << runs * 8 << " scenes: " << failure;
  }
  EXPECT_EQ(leftovers(folder), std::vector<std::string>());
  if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

// Two names of one batch that were one file (b.glb a second link to a.glb's) when kzr looked at
// them and are two by the time it compares them, as when a file's inode number passes to
// another: both are written, and neither is refused as the other.
TEST(KzrHostile, NamesOnceOneFileAndTwoWhenComparedAreBothWritten) {
  std::string folder = rowFolder("one-file-then-two");
  demoAndB(folder);
  fs::create_directory(folder + "/out");
  std::string a = folder + "/out/a.glb", b = folder + "/out/b.glb", spare = folder + "/spare";
  std::ofstream(a) << "old";
  fs::create_hard_link(a, b);
  std::ofstream(spare) << "other";
  Launch launch{{"export", "@a.kzr", "@b.kzr", "-o", "@out"}};
  launch.env = {"LD_PRELOAD=" KZR_SWAPPED_LOOK_LIBRARY, "KZR_TEST_SWAP_AFTER=" + b,
                "KZR_TEST_SWAP_WHEN=" + a, "KZR_TEST_SWAP_SPARE=" + spare,
                "ASAN_OPTIONS=verify_asan_link_order=0"};
  harness::ChildProcess run = start(launch, folder);
  harness::ChildResult result = finish(run);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(spare)) << "never swapped";
  for (const std::string& made : {a, b}) EXPECT_GT(fs::file_size(made), 100u) << made;
  EXPECT_EQ(leftovers(folder), std::vector<std::string>());
  if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

// --- Processes and signals ---------------------------------------------------------------------

// Whether the process runs: it exists and is no zombie.
bool runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return false;
  return line[line.rfind(')') + 2] != 'Z';
}

struct SignalRow {
  const char* name;
  int signal;
  std::vector<std::string> args;
};
void PrintTo(const SignalRow& row, std::ostream* out) { printRow(row, out); }

// Every signal that ends a program by default ends kzr by itself, and first removes every
// temporary file, for one archive as for several: the render's workers' pictures, and the
// .gltf and .bin of one export.
class Signals : public ::testing::TestWithParam<SignalRow> {};

TEST_P(Signals, EndKzrAndRemoveItsFiles) {
  const SignalRow& row = GetParam();
  std::string folder = rowFolder(row.name);
  copyRewalk(folder, "r1.kzr");
  copyRewalk(folder, "r2.kzr");
  fiveSecondPass(folder);
  harness::ChildProcess child = start({row.args}, folder);
  ASSERT_TRUE(waitFor([&] { return !leftovers(folder).empty(); })) << "nothing was begun";
  std::set<pid_t> processes = harness::descendantsOf(child.pid);
  kill(child.pid, row.signal);
  harness::ChildResult result = finish(child);
  EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == row.signal)
      << describe(result);
  EXPECT_EQ(leftovers(folder), std::vector<std::string>());
  for (const char* made : {"r1.png", "out/r1.png", "out/r2.png", "slow.gltf", "slow.bin"}) {
    EXPECT_FALSE(fs::exists(folder + "/" + made)) << made;
  }
  for (pid_t process : processes) EXPECT_FALSE(runs(process)) << "process " << process;
  if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    KzrHostile, Signals,
    ::testing::ValuesIn(std::vector<SignalRow>{
        {"quit-one-picture", SIGQUIT, {"render", "@r1.kzr", "-o", "@r1.png"}},
        {"quit-pictures", SIGQUIT, {"render", "@r1.kzr", "@r2.kzr", "-o", "@out", "-j", "2"}},
        {"usr1-one-picture", SIGUSR1, {"render", "@r1.kzr", "-o", "@r1.png"}},
        {"usr1-pictures", SIGUSR1, {"render", "@r1.kzr", "@r2.kzr", "-o", "@out", "-j", "2"}},
        {"usr2-pictures", SIGUSR2, {"render", "@r1.kzr", "@r2.kzr", "-o", "@out", "-j", "2"}},
        {"alarm-one-picture", SIGALRM, {"render", "@r1.kzr", "-o", "@r1.png"}},
        {"alarm-pictures", SIGALRM, {"render", "@r1.kzr", "@r2.kzr", "-o", "@out", "-j", "2"}},
        {"virtual-alarm-pictures", SIGVTALRM, {"render", "@r1.kzr", "@r2.kzr", "-o", "@out"}},
        {"real-time-pictures", SIGRTMIN, {"render", "@r1.kzr", "@r2.kzr", "-o", "@out", "-j", "2"}},
        {"interrupt-one-scene", SIGINT, {"export", "@slow.kzr", "-o", "@slow.gltf"}},
        {"terminate-one-scene", SIGTERM, {"export", "@slow.kzr", "-o", "@slow.gltf"}},
        {"quit-one-scene", SIGQUIT, {"export", "@slow.kzr", "-o", "@slow.gltf"}},
    }),
    rowName<SignalRow>);

// Killed outright, kzr can remove nothing: its processes end with it all the same, however
// deep, and what it leaves is named as documented, .kzr-*.tmp.
TEST(KzrHostile, NoProcessOutlivesKzrKilledOutright) {
  std::string folder = rowFolder("killed");
  // Below the warning's 64 times, so that a pass walked only to find that out would walk all.
  writeSlow(folder, "s.kzr", 8 << 20, 60);
  harness::ChildProcess child = start({{"render", "@s.kzr", "-o", "@s.png"}}, folder);
  std::set<pid_t> processes;
  waitFor(
      [&] {
        for (pid_t process : harness::descendantsOf(child.pid)) processes.insert(process);
        return processes.size() >= 2;
      },
      0.3);
  ASSERT_FALSE(processes.empty());
  kill(child.pid, SIGKILL);
  harness::ChildResult result = finish(child);
  EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGKILL);
  bool ended = waitFor([&] { return std::none_of(processes.begin(), processes.end(), runs); }, 0.5);
  EXPECT_TRUE(ended) << processes.size() << " processes, one still running";
  for (const std::string& left : leftovers(folder)) {
    std::string name = fs::path(left).filename();
    EXPECT_EQ(name.size(), std::string(".kzr-0123456789abcdef.tmp").size()) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
  }
  fs::remove_all(folder);
}

// The warning of a long walk is said the moment the pass crosses the line, while it still
// draws, and while the archives before it still hold their messages: here both of two passes
// that take many seconds warn long before either ends.
TEST(KzrHostile, TheLongWalkWarningComesWhileThePassDraws) {
  std::string folder = rowFolder("warned-at-once");
  copyRewalk(folder, "r1.kzr");
  copyRewalk(folder, "r2.kzr");
  harness::ChildProcess child =
      start({{"render", "@r1.kzr", "@r2.kzr", "-o", "@out", "-j", "2"}}, folder);
  std::string err;
  auto warned = [&](const std::string& name) {
    return err.find(name + ": warning: one display pass walks more than 64") != std::string::npos;
  };
  waitFor(
      [&] {
        pollfd ready = {child.err, POLLIN, 0};
        char buffer[4096];
        ssize_t n = poll(&ready, 1, 0) == 1 ? read(child.err, buffer, sizeof buffer) : 0;
        if (n > 0) err.append(buffer, static_cast<std::size_t>(n));
        return warned("r1.kzr") && warned("r2.kzr");
      },
      3);
  bool running = runs(child.pid);
  kill(child.pid, SIGTERM);
  harness::ChildResult result = finish(child);
  EXPECT_TRUE(warned("r1.kzr") && warned("r2.kzr")) << err;
  EXPECT_TRUE(running) << "kzr ended before it was stopped: " << describe(result);
  EXPECT_EQ(leftovers(folder), std::vector<std::string>());
  fs::remove_all(folder);
}

// --- Other writers -----------------------------------------------------------------------------

// One square of four coloured corners: a scene unlike the demo's.
kzrw::Bytes square() {
  constexpr std::uint32_t POSITION_AND_COLOR = 0x200 | 0x800;
  std::vector<kzrw::Vertex> corners(4);
  const float xy[4][2] = {{-10, -10}, {10, -10}, {-10, 10}, {10, 10}};
  for (int i = 0; i < 4; ++i) {
    corners[i].position[0] = xy[i][0];
    corners[i].position[1] = xy[i][1];
  }
  return kzrw::archive({kzrw::model({kzrw::mesh(
      POSITION_AND_COLOR, kzrw::displayList({kzrw::strip(0x98, POSITION_AND_COLOR, corners)}))})});
}

// Exports of two archives racing to one .gltf name: what is left is always one export's .gltf
// beside the same export's .bin, and every export says so.
TEST(KzrHostile, RacingExportsLeaveOnePairOfFiles) {
  std::string folder = rowFolder("racing-pairs");
  copyDemo(folder, "a.kzr");
  kzrw::writeFile(folder + "/b.kzr", square());
  std::map<std::string, std::string> bins;  // the .bin of each, alone
  for (const char* archive : {"a", "b"}) {
    std::string own = folder + "/" + archive + ".gltf";
    ASSERT_EQ(harness::runKzr({"export", folder + "/" + archive + ".kzr", "-o", own}).exitCode, 0);
    bins[readFile(folder + "/" + archive + ".bin")] = bufferLength(own);
  }
  ASSERT_EQ(bins.size(), 2u);
  for (int round = 0; round < 30; ++round) {
    std::vector<harness::ChildProcess> writers;
    for (const char* archive : {"a", "b", "a", "b"}) {
      writers.push_back(harness::startKzr(
          {"export", folder + "/" + archive + ".kzr", "-o", folder + "/out.gltf"}));
    }
    for (harness::ChildProcess& writer : writers) {
      EXPECT_EQ(harness::finishChild(writer).exitCode, 0);
    }
    auto bin = bins.find(readFile(folder + "/out.bin"));
    ASSERT_NE(bin, bins.end()) << "round " << round << ": a .bin of neither export";
    ASSERT_EQ(bufferLength(folder + "/out.gltf"), bin->second)
        << "round " << round << ": the .gltf of one export beside the .bin of the other";
  }
  EXPECT_EQ(leftovers(folder), std::vector<std::string>());
  fs::remove_all(folder);
}

// kzr as nobody, then under the limits that prlimit is given after this.
const std::vector<std::string> AS_NOBODY = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                            "--clear-groups", "/usr/bin/prlimit"};

// Why kzr cannot be run as nobody here, or "".
std::string whyNotAsNobody() {
  if (geteuid() != 0) return "needs root, to run kzr as an ordinary user (nobody)";
  for (const char* program : {"/usr/bin/setpriv", "/usr/bin/prlimit"}) {
    if (access(program, X_OK) != 0) return std::string(program) + " is missing";
  }
  return "";
}

// Mesa starts about two threads per rasteriser thread, and waits for ever for one it could not
// start: near a limit of processes or of address space kzr render asks for only the threads
// there is room for, and a Mesa told to start more says that it cannot. The limit of processes
// counts those of an ordinary user (not root's), so the rows run as nobody, one at a time.
TEST(KzrHostile, RenderAndPagesWithinLimitsOfProcessesAndAddressSpace) {
  if (std::string why = whyNotAsNobody(); !why.empty()) GTEST_SKIP() << why;
  std::string folder = rowFolder("limits");
  copyDemo(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const std::vector<std::string> args = {"render", folder + "/a.kzr", "-o",
                                         "-",      "--max-seconds",   "30"};
  const std::string plain = harness::runKzr(args).out;
  ASSERT_FALSE(plain.empty());
  struct Case {
    std::string name;
    std::vector<std::string> through;  // after the limit's program
    bool asNobody;
    bool sanitizersCannot;  // their allocator reserves more than the limit
    std::string err;        // "": the plain picture
  };
  // Whether Mesa fits in a small address space depends on where its libraries and threads
  // land, which varies from run to run: the picture, or this reason, never a hang.
  const std::string tooSmall = "Mesa's software renderer failed within an address space of at most";
  const Case cases[] = {
      {"2 processes", {"--nproc=2"}, true, false, ""},
      {"4 processes", {"--nproc=4"}, true, false, ""},
      {"10 processes", {"--nproc=10"}, true, false, ""},
      {"4 processes, 4 threads asked for",
       {"--nproc=4", "env", "LP_NUM_THREADS=4"},
       true,
       false,
       "Mesa cannot start its rasteriser threads: Resource temporarily unavailable (at most 4 "
       "processes for the user: ulimit -u)"},
      {"256 MiB of address space", {"--as=268435456"}, false, true, ""},
      {"300 MB of address space", {"--as=300000000"}, false, true, ""},
      {"1 GiB of address space", {"--as=1073741824"}, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (SANITIZED && c.sanitizersCannot) continue;
    std::vector<std::string> through =
        c.asNobody ? AS_NOBODY : std::vector<std::string>{"/usr/bin/prlimit"};
    through.insert(through.end(), c.through.begin(), c.through.end());
    harness::ChildResult result = harness::runKzr(args, harness::through(through));
    if (!c.asNobody && result.exitCode == 1 && result.err.find(tooSmall) != std::string::npos) {
      EXPECT_TRUE(result.out.empty());
    } else if (c.err.empty()) {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_TRUE(result.out == plain) << result.out.size() << " bytes, not the plain picture";
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
  }
  // A page's pieces are deflated by threads beside the pass; with no thread to be had (two
  // processes: kzr and its export's) the pass deflates them itself, into the same page. Here,
  // not in a test of its own: nobody's processes count against every row's limit at once.
  fs::permissions(folder, fs::perms::all);
  ASSERT_EQ(harness::runKzr({"export", folder + "/a.kzr", "-o", folder + "/plain.html"}).exitCode,
            0);
  std::vector<std::string> withNproc2 = AS_NOBODY;
  withNproc2.push_back("--nproc=2");
  harness::ChildResult page = harness::runKzr(
      {"export", folder + "/a.kzr", "-o", folder + "/limited.html"}, harness::through(withNproc2));
  EXPECT_EQ(page.exitCode, 0) << page.err;
  EXPECT_TRUE(readFile(folder + "/limited.html") == readFile(folder + "/plain.html"));
  EXPECT_EQ(leftovers(folder), std::vector<std::string>());
  fs::remove_all(folder);
}

}  // namespace

// What kzr render and kzr export leave behind when they write, fail to write, or are pointed at
// the wrong thing: one table of hostile outputs. Each row runs kzr in a folder of its own, under
// the file size or address space limit it needs (so that a full disk or too little memory does
// not depend on the machine), and then checks every entry of the folder: the input's bytes, the
// exit status, what each destination holds and its mode, that links are still links, and that
// no temporary file is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "child_process.h"
#include "hostile_archives.h"
#include "kzr_runner.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t POSITION_AND_COLOR = 0x200 | 0x800;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// One opaque square, so that a .bin is small.
kzrw::Bytes square() {
  std::vector<kzrw::Vertex> corners(4);
  const float xy[4][2] = {{-10, -10}, {10, -10}, {-10, 10}, {10, 10}};
  for (int i = 0; i < 4; ++i) {
    corners[i].position[0] = xy[i][0];
    corners[i].position[1] = xy[i][1];
  }
  return kzrw::model({kzrw::mesh(
      POSITION_AND_COLOR, kzrw::displayList({kzrw::strip(0x98, POSITION_AND_COLOR, corners)}))});
}

// The square, then 400 entries whose models lie outside the file: nodes without geometry, so
// that the .gltf's JSON is many times larger than its .bin.
kzrw::Bytes manyNodes() {
  kzrw::ArchiveLayout layout;
  layout.offsets.assign(401, 0x7FFFFF00u);
  layout.offsets[0] = 0;
  return kzrw::archive(square(), layout);
}

// A valid archive measuring 100 GiB, all of it but the archive a hole.
void writeSparse(const std::string& path) {
  kzrw::writeFile(path, kzrw::archive({square()}));
  ASSERT_EQ(truncate(path.c_str(), std::int64_t{100} << 30), 0) << std::strerror(errno);
}

// What a row expects of a folder entry that it writes.
struct Written {
  enum Kind { GLB, GLTF, BIN, PNG, PAGE, OLD_THEN_GLB } kind;
  mode_t mode = 0640;       // the umask of every row is 027
  std::string detail = "";  // GLTF: the URI of its .bin; OLD_THEN_GLB: what came before
};

enum class Redirect { NONE, REPLACE, APPEND, TERMINAL };

// In a row's arguments, the test's own terminal.
const std::string TERMINAL = "<terminal>";

void rewalkOfOneKilobyte(const std::string& folder) {
  kzrw::writeFile(folder + "/r.kzr", kzrw::rewalkArchive(1024).bytes);
}

void copyDemo(const std::string& folder, const std::string& name = "a.kzr") {
  fs::copy_file(KZR_DEMO_ARCHIVE, folder + "/" + name);
}

void demoOnly(const std::string& folder) { copyDemo(folder); }

// The demo, and an empty file `name` as a thumbnail service makes one (mode 0600), with a second
// name of the same inode and a symbolic link to it.
void emptyFileWithTwoNames(const std::string& folder, const std::string& name) {
  copyDemo(folder);
  std::string file = folder + "/" + name;
  writeText(file, "", 0600);
  ASSERT_EQ(link(file.c_str(), (folder + "/same-inode").c_str()), 0) << std::strerror(errno);
  fs::create_symlink(name, folder + "/link-to-" + name);
}

// What kzr is given in a folder of its own and what it must leave there. A row is written as
// its name and arguments, then named steps for whatever sets it apart from a plain run on the
// demo (a.kzr) that succeeds, says nothing and writes nothing.
struct Row {
  std::string name;
  std::vector<std::string> args;  // after kzr; "@" starts a path inside the row's folder
  std::function<void(const std::string& folder)> setup = demoOnly;
  int exitCode = 0;
  std::string err;                         // a part of stderr
  std::map<std::string, Written> written;  // every other entry must stay as it was
  long fileBlocks = 0;                     // RLIMIT_FSIZE in KiB; 0: none
  long addressSpaceKiB = 0;                // RLIMIT_AS; 0: none
  Redirect redirect = Redirect::NONE;      // stdout into "out.glb" of the folder, or a terminal
  std::string temporaryFolder;             // TMPDIR, "@" as in args; "": the test's own

  Row(std::string rowName, std::vector<std::string> kzrArgs)
      : name(std::move(rowName)), args(std::move(kzrArgs)) {}
  Row& given(std::function<void(const std::string& folder)> prepare) {
    setup = std::move(prepare);
    return *this;
  }
  Row& exits(int code, std::string errPart = "") {
    exitCode = code;
    err = std::move(errPart);
    return *this;
  }
  Row& writes(const std::string& entry, Written want) {
    written[entry] = std::move(want);
    return *this;
  }
  Row& fileSizeLimit(long kib) {
    fileBlocks = kib;
    return *this;
  }
  Row& addressSpaceLimit(long kib) {
    addressSpaceKiB = kib;
    return *this;
  }
  Row& stdoutTo(Redirect how) {
    redirect = how;
    return *this;
  }
  Row& tmpdir(std::string folder) {
    temporaryFolder = std::move(folder);
    return *this;
  }
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// An entry of a folder as far as a row can tell it: type, mode, link target, bytes.
struct Entry {
  std::string type, target, bytes;
  mode_t mode = 0;
  off_t size = 0;
  bool operator==(const Entry& o) const {
    return type == o.type && target == o.target && bytes == o.bytes && mode == o.mode &&
           size == o.size;
  }
};

std::map<std::string, Entry> snapshot(const std::string& folder) {
  std::map<std::string, Entry> entries;
  for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
    std::string path = item.path().string();
    struct stat own;
    lstat(path.c_str(), &own);
    Entry entry;
    entry.mode = own.st_mode & 07777;
    entry.size = own.st_size;
    if (S_ISLNK(own.st_mode)) {
      entry.type = "link";
      entry.target = fs::read_symlink(item.path()).string();
    } else if (S_ISFIFO(own.st_mode)) {
      entry.type = "fifo";
    } else if (S_ISDIR(own.st_mode)) {
      entry.type = "folder";
    } else {
      entry.type = "file";
      // The sparse archive is checked by size; its hole would take minutes to read.
      if (own.st_size < (1 << 20)) entry.bytes = readFile(path);
    }
    entries[item.path().filename().string()] = entry;
  }
  return entries;
}

std::uint32_t little32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A binary glTF whose header and chunks account for exactly its bytes.
void expectGlb(const std::string& bytes, const std::string& what) {
  ASSERT_GE(bytes.size(), 20u) << what;
  EXPECT_EQ(bytes.substr(0, 4), "glTF") << what;
  EXPECT_EQ(little32(bytes, 4), 2u) << what;
  EXPECT_EQ(little32(bytes, 8), bytes.size()) << what;
  std::size_t json = little32(bytes, 12);
  EXPECT_EQ(little32(bytes, 16), 0x4E4F534Au) << what;
  EXPECT_EQ(json % 4, 0u) << what;
  ASSERT_LE(json, bytes.size() - 20) << what;
  std::size_t rest = bytes.size() - 20 - json;
  if (rest == 0) return;
  ASSERT_GE(rest, 8u) << what;
  EXPECT_EQ(little32(bytes, 20 + json), rest - 8) << what;
  EXPECT_EQ(little32(bytes, 24 + json), 0x004E4942u) << what;
}

void expectWritten(const std::string& path, const Entry& entry, const Written& want) {
  EXPECT_EQ(entry.type, "file") << path;
  EXPECT_EQ(entry.mode, want.mode) << path;
  const std::string& bytes = entry.bytes;
  switch (want.kind) {
    case Written::GLB: expectGlb(bytes, path); break;
    case Written::OLD_THEN_GLB:
      EXPECT_EQ(bytes.substr(0, want.detail.size()), want.detail) << path;
      expectGlb(bytes.substr(want.detail.size()), path);
      break;
    case Written::GLTF:
      EXPECT_NE(bytes.find("\"uri\": \"" + want.detail + "\""), std::string::npos) << path;
      EXPECT_EQ(bytes.back(), '\n') << path;  // the JSON is whole
      break;
    case Written::BIN: EXPECT_FALSE(bytes.empty()) << path; break;
    case Written::PNG: EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n") << path; break;
    case Written::PAGE:
      EXPECT_NE(bytes.find("<script type=\"application/x-kzr-glb\">"), std::string::npos) << path;
      break;
  }
}

std::string inFolder(const std::string& arg, const std::string& folder,
                     const std::string& terminal) {
  if (arg == TERMINAL) return terminal;
  return arg.rfind('@', 0) == 0 ? folder + "/" + arg.substr(1) : arg;
}

// kzr in the row's folder under the row's limits, umask 027 and SIGXFSZ ignored (so that a
// write past the file size limit fails with EFBIG), from a shell that then becomes kzr; a
// watchdog ends a kzr that waits for ever.
harness::ChildResult runRow(const Row& row, const std::string& folder,
                            const std::string& terminal) {
  const char* script =
      "umask 027; [ \"$1\" = 0 ] || ulimit -f \"$1\"; [ \"$2\" = 0 ] || ulimit -v \"$2\";"
      "[ -z \"$6\" ] || export TMPDIR=\"$6\";"
      "trap '' XFSZ; cd \"$3\" || exit 99; how=$4; terminal=$5; shift 6;"
      "case $how in replace) exec \"$@\" >out.glb;; append) exec \"$@\" >>out.glb;;"
      "terminal) exec \"$@\" >\"$terminal\";;"
      "*) exec \"$@\";; esac";
  const char* how = row.redirect == Redirect::REPLACE    ? "replace"
                    : row.redirect == Redirect::APPEND   ? "append"
                    : row.redirect == Redirect::TERMINAL ? "terminal"
                                                         : "none";
  harness::KzrOptions options;
  options.through = {"/usr/bin/timeout",
                     "-k",
                     "5",
                     "60",
                     "/bin/bash",
                     "-c",
                     script,
                     "kzr-row",
                     std::to_string(row.fileBlocks),
                     std::to_string(row.addressSpaceKiB),
                     folder,
                     how,
                     terminal,
                     inFolder(row.temporaryFolder, folder, terminal)};
  std::vector<std::string> args;
  for (const std::string& arg : row.args) args.push_back(inFolder(arg, folder, terminal));
  return harness::runKzr(args, options);
}

std::string folderFor(const Row& row) {
  std::string folder = std::string(KZR_OUTPUT_WORK_DIR) + "/" + row.name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A terminal of the test's own, for the rows that must not write binary output to one.
class PseudoTerminal {
 public:
  PseudoTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~PseudoTerminal() {
    if (master_ >= 0) close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_;
  std::string path_;
};

const std::string OLD_PICTURE = "an old picture";
const std::string OLD_SCENE = "an old scene";

// The message of a write that failed, as kzr names the row's own output.
std::string cannotWrite(const std::string& row, const std::string& file,
                        const std::string& reason) {
  return "kzr: " + std::string(KZR_OUTPUT_WORK_DIR) + "/" + row + "/" + file +
         ": cannot write it: " + reason + "\n";
}

std::vector<Row> rows() {
  return {
      Row("name-not-utf8", {"export", "@a.kzr", "-o", "@x\xff.gltf"}).exits(1, "not UTF-8"),
      Row("backslash-names-a-file", {"export", "@x/y.bin", "-o", "@x\\y.gltf"})
          .given([](const std::string& d) {
            fs::create_directory(d + "/x");
            copyDemo(d, "x/y.bin");
          })
          .writes("x\\y.gltf", {Written::GLTF, 0640, "x%5Cy.bin"})
          .writes("x\\y.bin", {Written::BIN}),
      Row("bin-is-the-archive", {"export", "@.bin", "-o", "@.gltf"})
          .given([](const std::string& d) { copyDemo(d, ".bin"); })
          .exits(1, "is an archive to export; not replaced"),
      Row("archive-through-a-link", {"export", "@a.kzr", "-o", "@link.glb"})
          .given([](const std::string& d) {
            copyDemo(d);
            fs::create_symlink("a.kzr", d + "/link.glb");
          })
          .exits(1, "is an archive to export; not replaced"),
      Row("json-past-the-file-size-limit", {"export", "@many.kzr", "-o", "@out.gltf"})
          .given([](const std::string& d) {
            kzrw::writeFile(d + "/many.kzr", manyNodes());
            writeText(d + "/out.gltf", OLD_SCENE);
            writeText(d + "/out.bin", OLD_SCENE);
          })
          .fileSizeLimit(8)
          .exits(1, cannotWrite("json-past-the-file-size-limit", "out.gltf", "File too large")),
      Row("bin-past-the-file-size-limit", {"export", "@a.kzr", "-o", "@out.gltf"})
          .given([](const std::string& d) {
            copyDemo(d);
            writeText(d + "/out.gltf", OLD_SCENE);
            writeText(d + "/out.bin", OLD_SCENE);
          })
          .fileSizeLimit(16)
          .exits(1, cannotWrite("bin-past-the-file-size-limit", "out.bin", "File too large")),
      Row("glb-onto-dev-full", {"export", "@a.kzr", "-o", "@full.glb"})
          .given([](const std::string& d) {
            copyDemo(d);
            fs::create_symlink("/dev/full", d + "/full.glb");
          })
          .exits(1, cannotWrite("glb-onto-dev-full", "full.glb", "No space left on device")),
      Row("glb-to-dash-without-a-temporary-folder", {"export", "@a.kzr", "-o", "-"})
          .tmpdir("@none")
          .exits(1, "kzr: -: cannot make a temporary file in " + std::string(KZR_OUTPUT_WORK_DIR) +
                        "/glb-to-dash-without-a-temporary-folder/none: No such file or "
                        "directory\n"),
      Row("gltf-onto-dev-full", {"export", "@a.kzr", "-o", "@full.gltf"})
          .given([](const std::string& d) {
            copyDemo(d);
            fs::create_symlink("/dev/full", d + "/full.gltf");
          })
          .exits(1, "No space left on device"),
      Row("glb-to-dev-stdout", {"export", "@a.kzr", "-o", "/dev/stdout"})
          .stdoutTo(Redirect::REPLACE)
          .exits(0, "/dev/stdout: 7 nodes")
          .writes("out.glb", {Written::GLB}),
      Row("glb-appended-to-stdout", {"export", "@a.kzr", "-o", "/dev/stdout"})
          .given([](const std::string& d) {
            copyDemo(d);
            writeText(d + "/out.glb", OLD_SCENE, 0640);
          })
          .stdoutTo(Redirect::APPEND)
          .exits(0, "/dev/stdout: 7 nodes")
          .writes("out.glb", {Written::OLD_THEN_GLB, 0640, OLD_SCENE}),
      Row("glb-to-dash", {"export", "@a.kzr", "-o", "-"})
          .stdoutTo(Redirect::REPLACE)
          .exits(0, "-: 7 nodes")
          .writes("out.glb", {Written::GLB}),
      Row("dash-for-several-pictures", {"render", "@a.kzr", "@b.kzr", "-o", "-"})
          .given([](const std::string& d) {
            copyDemo(d);
            copyDemo(d, "b.kzr");
          })
          .exits(2, "-o - takes one archive"),
      Row("glb-to-stdout-on-a-terminal", {"export", "@a.kzr", "-o", "-"})
          .stdoutTo(Redirect::TERMINAL)
          .exits(1, "kzr: -: is a terminal; binary output is not written to one\n"),
      Row("picture-to-a-terminal", {"render", "@a.kzr", "-o", TERMINAL})
          .exits(1, "is a terminal; binary output is not written to one"),
      Row("picture-to-a-fifo-without-reader", {"render", "@a.kzr", "-o", "@fifo"})
          .given([](const std::string& d) {
            copyDemo(d);
            ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
          })
          .exits(1, "FIFO with no reader"),
      Row("picture-through-a-link-past-the-limit", {"render", "@a.kzr", "-o", "@link.png"})
          .given([](const std::string& d) {
            copyDemo(d);
            writeText(d + "/old.png", OLD_PICTURE, 0604);
            fs::create_symlink("old.png", d + "/link.png");
          })
          .fileSizeLimit(1)
          .exits(1, "File too large"),
      Row("glb-through-a-link-past-the-limit", {"export", "@a.kzr", "-o", "@link.glb"})
          .given([](const std::string& d) {
            copyDemo(d);
            writeText(d + "/old.glb", OLD_SCENE, 0604);
            fs::create_symlink("old.glb", d + "/link.glb");
          })
          .fileSizeLimit(4)
          .exits(1, "File too large"),
      Row("picture-replaces-a-link-target-keeping-its-mode",
          {"render", "@a.kzr", "-o", "@link.png"})
          .given([](const std::string& d) {
            copyDemo(d);
            writeText(d + "/old.png", OLD_PICTURE, 0604);
            fs::create_symlink("old.png", d + "/link.png");
          })
          .writes("old.png", {Written::PNG, 0604}),
      // An empty file holds nothing to lose: it is written through its own inode, so that a
      // second name of it, and a reader holding it open, see the new bytes.
      Row("picture-into-an-empty-file-in-place", {"render", "@a.kzr", "-o", "@link-to-t.png"})
          .given([](const std::string& d) { emptyFileWithTwoNames(d, "t.png"); })
          .writes("t.png", {Written::PNG, 0600})
          .writes("same-inode", {Written::PNG, 0600}),
      Row("picture-into-an-empty-file-past-the-limit-stays-empty",
          {"render", "@a.kzr", "-o", "@t.png"})
          .given([](const std::string& d) { emptyFileWithTwoNames(d, "t.png"); })
          .fileSizeLimit(1)
          .exits(1, "File too large"),
      Row("glb-into-an-empty-file-in-place", {"export", "@a.kzr", "-o", "@s.glb"})
          .given([](const std::string& d) { emptyFileWithTwoNames(d, "s.glb"); })
          .writes("s.glb", {Written::GLB, 0600})
          .writes("same-inode", {Written::GLB, 0600}),
      Row("glb-into-an-empty-file-past-the-limit-stays-empty", {"export", "@a.kzr", "-o", "@s.glb"})
          .given([](const std::string& d) { emptyFileWithTwoNames(d, "s.glb"); })
          .fileSizeLimit(4)
          .exits(1, "File too large"),
      Row("glb-creates-a-dangling-link-target", {"export", "@a.kzr", "-o", "@link.glb"})
          .given([](const std::string& d) {
            copyDemo(d);
            fs::create_symlink("new.glb", d + "/link.glb");
          })
          .writes("new.glb", {Written::GLB}),
      Row("re-walk-warned-before-drawing", {"render", "@r.kzr", "-o", "@r.png"})
          .given([](const std::string& d) {
            kzrw::writeFile(d + "/r.kzr", kzrw::rewalkArchive(1024).bytes);
          })
          .exits(0, "r.kzr: warning: one display pass walks more than 64 times the file's bytes")
          .writes("r.png", {Written::PNG}),
      // Every kind of export makes the one pass, and warns of it as render does.
      Row("re-walk-warned-exporting-a-glb", {"export", "@r.kzr", "-o", "@r.glb"})
          .given(rewalkOfOneKilobyte)
          .exits(0, "r.kzr: warning: one display pass walks more than 64 times the file's bytes")
          .writes("r.glb", {Written::GLB}),
      Row("re-walk-warned-exporting-a-gltf", {"export", "@r.kzr", "-o", "@r.gltf"})
          .given(rewalkOfOneKilobyte)
          .exits(0, "r.kzr: warning: one display pass walks more than 64 times the file's bytes")
          .writes("r.gltf", {Written::GLTF, 0640, "r.bin"})
          .writes("r.bin", {Written::BIN}),
      Row("re-walk-warned-exporting-a-page", {"export", "@r.kzr", "-o", "@r.html"})
          .given(rewalkOfOneKilobyte)
          .exits(0, "r.kzr: warning: one display pass walks more than 64 times the file's bytes")
          .writes("r.html", {Written::PAGE}),
      Row("info-on-a-copy-that-cannot-be-allocated", {"info", "@sparse.kzr"})
          .given([](const std::string& d) { writeSparse(d + "/sparse.kzr"); })
          .addressSpaceLimit(2 << 20)
          .exits(1, "its copy of 107374182400 bytes cannot be allocated; the viewer draws nothing"),
      Row("export-of-a-copy-that-cannot-be-allocated", {"export", "@sparse.kzr", "-o", "@out.glb"})
          .given([](const std::string& d) { writeSparse(d + "/sparse.kzr"); })
          .addressSpaceLimit(2 << 20)
          .exits(1, "its copy of 107374182400 bytes cannot be allocated; the viewer draws nothing"),
  };
}

class KzrOutputs : public testing::TestWithParam<Row> {};

TEST_P(KzrOutputs, FailuresLeaveEveryFileAsItWasAndSuccessIsTrue) {
  const Row& row = GetParam();
  // The sanitizers' allocator aborts at its first refusal rather than let the program see one.
  if (row.addressSpaceKiB != 0 && KZR_SANITIZE) {
    GTEST_SKIP() << "an address space limit makes the sanitizers' allocator abort";
  }
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  std::string folder = folderFor(row);
  row.setup(folder);
  std::map<std::string, Entry> before = snapshot(folder);
  harness::ChildResult outcome = runRow(row, folder, terminal.path());
  EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.err;
  EXPECT_NE(outcome.err.find(row.err), std::string::npos) << outcome.err;
  if (row.redirect == Redirect::NONE && row.exitCode != 0) {
    EXPECT_EQ(outcome.out, "");
  }
  std::map<std::string, Entry> after = snapshot(folder);
  for (const auto& [name, entry] : after) {
    EXPECT_NE(name.rfind(".kzr-", 0), 0u) << "temporary file left: " << name;
    auto want = row.written.find(name);
    if (want != row.written.end()) {
      expectWritten(folder + "/" + name, entry, want->second);
    } else {
      EXPECT_TRUE(before.count(name) == 1 && before.at(name) == entry) << "changed: " << name;
    }
  }
  for (const auto& [name, entry] : before) EXPECT_EQ(after.count(name), 1u) << "gone: " << name;
  for (const auto& [name, want] : row.written) EXPECT_EQ(after.count(name), 1u) << name;
  // The sparse archive measures 100 GiB; kept only to look into a failure.
  if (!HasFailure()) fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Rows, KzrOutputs, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The buffer goes straight into a file renamed into place or written in place, and through a
// file aside for standard output or a tmpfs: each way gives the same .glb, and its buffer
// starts on a whole block, where the filesystem can put the head in front of it.
TEST(KzrOutputs, EveryWayOfWritingAGlbGivesTheSameBytes) {
  std::string folder = std::string(KZR_OUTPUT_WORK_DIR) + "/same-bytes";
  fs::remove_all(folder);
  fs::create_directories(folder);
  copyDemo(folder);
  const std::string archive = folder + "/a.kzr";
  ASSERT_EQ(harness::runKzr({"export", archive, "-o", folder + "/new.glb"}).exitCode, 0);
  const std::string glb = readFile(folder + "/new.glb");
  expectGlb(glb, "new.glb");
  const std::size_t bufferAt = 20 + little32(glb, 12) + 8;
  EXPECT_EQ(bufferAt % 4096, 0u);

  writeText(folder + "/old.glb", OLD_SCENE, 0644);
  writeText(folder + "/empty.glb", "", 0600);
  std::string shm = fs::is_directory("/dev/shm")
                        ? "/dev/shm/kzr-same-bytes-" + std::to_string(getpid()) + ".glb"
                        : "";
  std::vector<std::string> outputs = {folder + "/old.glb", folder + "/empty.glb"};
  if (!shm.empty()) outputs.push_back(shm);
  for (const std::string& output : outputs) {
    ASSERT_EQ(harness::runKzr({"export", archive, "-o", output}).exitCode, 0) << output;
    EXPECT_TRUE(readFile(output) == glb) << output;
  }
  if (!shm.empty()) fs::remove(shm);
  harness::ChildResult toStdout = harness::runKzr({"export", archive, "-o", "-"});
  ASSERT_EQ(toStdout.exitCode, 0);
  EXPECT_TRUE(toStdout.out == glb) << "standard output";

  ASSERT_EQ(harness::runKzr({"export", archive, "-o", folder + "/pair.gltf"}).exitCode, 0);
  std::string bin = readFile(folder + "/pair.bin");
  std::size_t binLength = little32(glb, bufferAt - 8);
  EXPECT_TRUE(glb.substr(bufferAt, bin.size()) == bin && binLength - bin.size() < 4);
}

// Two exports racing to one output: each result is one export's file or the other's, whole.
TEST(KzrOutputs, ExportsRacingToOneFileLeaveOneOfThemWhole) {
  std::string folder = std::string(KZR_OUTPUT_WORK_DIR) + "/race";
  fs::remove_all(folder);
  fs::create_directories(folder);
  copyDemo(folder);
  kzrw::writeFile(folder + "/b.kzr", kzrw::archive({square()}));
  auto exportTo = [&](const std::string& archive, const std::string& output) {
    return harness::startKzr({"export", folder + "/" + archive, "-o", folder + "/" + output});
  };
  for (const char* archive : {"a", "b"}) {
    harness::ChildProcess child =
        exportTo(std::string(archive) + ".kzr", std::string(archive) + ".glb");
    ASSERT_EQ(harness::finishChild(child).status, 0);
  }
  const std::string a = readFile(folder + "/a.glb"), b = readFile(folder + "/b.glb");
  for (int round = 0; round < 40; ++round) {
    harness::ChildProcess first = exportTo("a.kzr", "race.glb");
    harness::ChildProcess second = exportTo("b.kzr", "race.glb");
    EXPECT_EQ(harness::finishChild(first).status, 0);
    EXPECT_EQ(harness::finishChild(second).status, 0);
    std::string raced = readFile(folder + "/race.glb");
    ASSERT_TRUE(raced == a || raced == b) << "round " << round << ": " << raced.size() << " bytes";
  }
  for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
    EXPECT_NE(item.path().filename().string().rfind(".kzr-", 0), 0u) << item.path();
  }
}

}  // namespace

// kzr view --keys and --watch in the real window: the helper beside the viewer types the keys
// once the window is first drawn, and asks for a redraw whenever the archive is written over;
// each time the window must show kzr render's picture of what is on disk, pixel for pixel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_writer.h"
#include "child_process.h"
#include "display_harness.h"
#include "kzr_runner.h"
#include "viewer_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using xdrive::Picture;

kzrw::Bytes oneQuad(window::Box box, xdrive::Rgb color, std::uint8_t alpha) {
  return kzrw::archive({kzrw::model({kzrw::mesh(
      window::POSITION_AND_COLOR, kzrw::displayList({window::quad(box, color, alpha)}))})});
}

// Two archives that draw apart; the second translucent, so that a pass laid over an earlier
// one without a key's clear shows.
const kzrw::Bytes FIRST = oneQuad({-90, -40, 30, 70}, {0xE0, 0x40, 0x20}, 0xFF);
const kzrw::Bytes SECOND = oneQuad({-30, -100, 100, 20}, {0x20, 0x70, 0xF0}, 0x80);

kzrw::Bytes demoArchive() {
  std::ifstream in(KZR_DEMO_ARCHIVE, std::ios::binary);
  return kzrw::Bytes(std::istreambuf_iterator<char>(in), {});
}

// kzr render's picture of `archive`, from a copy outside the watched folder.
Picture expected(const kzrw::Bytes& archive, const std::string& keys = "") {
  std::string copy = harness::tempPath("expected.kzr");
  kzrw::writeFile(copy, archive);
  return window::rendered(copy, keys);
}

enum class Write { BY_RENAME, IN_PLACE };
void PrintTo(Write how, std::ostream* out) {
  *out << (how == Write::BY_RENAME ? "by rename" : "in place");
}

void writeOver(const std::string& path, const kzrw::Bytes& archive, Write how) {
  if (how == Write::IN_PLACE) return kzrw::writeFile(path, archive);
  kzrw::writeFile(path + ".new", archive);
  fs::rename(path + ".new", path);
}

// The helper is reparented to this process (a subreaper) when the viewer ends, and reaped here.
bool ends(pid_t pid) {
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < deadline;) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The viewer's passes over the watched file, counted by its closes of it (nothing else here
// opens it for reading). The opens are watched too, only so that inotify does not merge the
// closes into one while they wait to be read.
class PassCounter {
 public:
  PassCounter(const std::string& folder, std::string name) : name_(std::move(name)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
  }
  ~PassCounter() { close(fd_); }
  int count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t size; (size = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_CLOSE_NOWRITE) && event->len > 0 && name_ == event->name) ++count_;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return count_;
  }

 private:
  std::string name_;
  int fd_ = -1;
  int count_ = 0;
};

class KzrViewHelper : public testing::Test {
 protected:
  static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

  void SetUp() override {
    window::sharedDisplay();  // also sets the environment the children of this test run in
    folder = harness::tempPath("watched-" + std::to_string(++count));
    fs::create_directories(folder);
    path = folder + "/level.kzr";
  }

  void TearDown() override {
    EXPECT_TRUE(window::closeWindow(viewer)) << "closing the window did not end the viewer";
    EXPECT_TRUE(WIFEXITED(viewer.status) && WEXITSTATUS(viewer.status) == 0)
        << "viewer status " << viewer.status << ", stderr:\n"
        << viewer.err;
    if (helper > 0) {
      EXPECT_TRUE(ends(helper)) << "the helper outlived the viewer";
    }
  }

  // kzr view with `options` before PATH, run (through `wrapper`) as a file manager runs it,
  // with its display given to GLUT; waits for the window.
  testing::AssertionResult open(const std::vector<std::string>& options,
                                std::vector<std::string> wrapper = {}) {
    std::vector<std::string> through = std::move(wrapper);
    through.insert(through.end(), {"/usr/bin/env", "-u", "DISPLAY"});
    std::vector<std::string> args = {"view"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {path, "-display", std::getenv("DISPLAY")});
    viewer.child = harness::startKzr(args, harness::through(through));
    std::string banner = harness::readUpTo(viewer.child.out, std::strlen(window::BANNER));
    if (banner != window::BANNER) return testing::AssertionFailure() << "banner: " << banner;
    testing::AssertionResult shown = window::awaitWindow(viewer);
    std::vector<pid_t> children = harness::childrenOf(viewer.child.pid);
    if (children.size() > 1) return testing::AssertionFailure() << "more than one helper";
    helper = children.empty() ? -1 : children[0];
    return shown;
  }

  static inline int count = 0;
  std::string folder, path;
  window::Viewer viewer;
  pid_t helper = -1;
};

struct KeysCase {
  const char* name;
  bool demo;  // else the translucent archive
  const char* keys;
};
void PrintTo(const KeysCase& c, std::ostream* out) { *out << c.name; }

class KzrViewKeys : public KzrViewHelper, public testing::WithParamInterface<KeysCase> {};

TEST_P(KzrViewKeys, OpensAtTheViewKzrRenderDraws) {
  const KeysCase& c = GetParam();
  kzrw::Bytes archive = c.demo ? demoArchive() : SECOND;
  Picture picture = expected(archive, c.keys);
  ASSERT_EQ(picture.width, window::WINDOW_SIZE) << "no picture from kzr render";
  kzrw::writeFile(path, archive);
  ASSERT_TRUE(open({"--keys", c.keys}));
  EXPECT_TRUE(window::showsPicture(viewer, picture));
  // A pass more, or a key typed before the first pass, would lay the translucent quad twice.
  EXPECT_TRUE(window::keepsPicture(viewer, picture, 300ms));
}

// Upper case, a space, a question mark (Shift), a control character (Control) and a byte that
// no key of the keymap types: all clear and redraw, as in kzr render.
INSTANTIATE_TEST_SUITE_P(Views, KzrViewKeys,
                         testing::Values(KeysCase{"DemoTilted", true, "wwwaa"},
                                         KeysCase{"TranslucentTurned", false, "q"},
                                         KeysCase{"KeysThatMoveNoView", false, "Wq w?\x01\xe9"}),
                         [](const testing::TestParamInfo<KeysCase>& info) {
                           return std::string(info.param.name);
                         });

class KzrViewWatch : public KzrViewHelper, public testing::WithParamInterface<Write> {};

TEST_P(KzrViewWatch, RedrawsEachRewriteAsKzrRenderDrawsIt) {
  Picture first = expected(FIRST), second = expected(SECOND);
  kzrw::writeFile(path, FIRST);
  ASSERT_TRUE(open({"--watch"}));
  ASSERT_TRUE(window::showsPicture(viewer, first));
  writeOver(path, SECOND, GetParam());
  EXPECT_TRUE(window::showsPicture(viewer, second));
  writeOver(path, FIRST, GetParam());
  EXPECT_TRUE(window::showsPicture(viewer, first));
}

TEST_P(KzrViewWatch, TenQuickWritesGiveAFewRedrawsAndTheLastPicture) {
  Picture first = expected(FIRST), second = expected(SECOND);
  kzrw::writeFile(path, FIRST);
  ASSERT_TRUE(open({"--watch"}));
  ASSERT_TRUE(window::showsPicture(viewer, first));
  PassCounter passes(folder, "level.kzr");
  for (int i = 0; i < 10; ++i) {
    writeOver(path, i % 2 == 0 ? FIRST : SECOND, GetParam());
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(window::showsPicture(viewer, second));
  EXPECT_TRUE(window::keepsPicture(viewer, second, 500ms));
  int count = passes.count();
  EXPECT_GE(count, 1);
  EXPECT_LE(count, 3) << "passes for ten writes";
}

INSTANTIATE_TEST_SUITE_P(Writes, KzrViewWatch, testing::Values(Write::BY_RENAME, Write::IN_PLACE),
                         [](const testing::TestParamInfo<Write>& info) {
                           return info.param == Write::BY_RENAME ? "ByRename" : "InPlace";
                         });

TEST_F(KzrViewHelper, WatchedFileRemovedGivesABlackWindowAndItsReturnIsDrawn) {
  Picture first = expected(FIRST), second = expected(SECOND);
  kzrw::writeFile(path, FIRST);
  ASSERT_TRUE(open({"--watch"}));
  ASSERT_TRUE(window::showsPicture(viewer, first));
  fs::remove(path);
  EXPECT_TRUE(window::showsPicture(viewer, window::blackPicture()));
  kzrw::writeFile(path, SECOND);
  EXPECT_TRUE(window::showsPicture(viewer, second));
}

// The path followed, not the file: each case lays out a folder, opens a path in it (from a
// working folder of its own where one is named) and changes it with the shell's commands, as
// a user or a build does; after each change the window shows what the path now leads to (black
// where it leads nowhere, as for any path the viewer cannot read). $FIRST and $SECOND are
// copies of the two archives outside the folder.
enum class Shows { FIRST_ARCHIVE, SECOND_ARCHIVE, NOTHING };
struct PathChange {
  const char* command;
  Shows shows;
};
struct PathCase {
  const char* name;
  const char* layout;
  const char* workingFolder;  // "": the path is given whole
  const char* path;
  std::vector<PathChange> changes;
};
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

const PathCase PATH_CASES[] = {
    {"FileLinkRetargeted",
     "cp $FIRST t1.kzr && cp $SECOND t2.kzr && ln -s t1.kzr level.kzr",
     "",
     "level.kzr",
     {{"ln -sfn t2.kzr level.kzr", Shows::SECOND_ARCHIVE},
      {"cp $FIRST t2.kzr", Shows::FIRST_ARCHIVE}}},
    {"FolderLinkRetargeted",
     "mkdir a b && cp $FIRST a/level.kzr && cp $SECOND b/level.kzr && ln -s a current",
     "",
     "current/level.kzr",
     {{"ln -sfn b current", Shows::SECOND_ARCHIVE},
      {"cp $FIRST b/level.kzr", Shows::FIRST_ARCHIVE}}},
    {"FolderRemovedAndMadeAgain",
     "mkdir -p out/stage && cp $FIRST out/stage/level.kzr",
     "",
     "out/stage/level.kzr",
     {{"rm -rf out", Shows::NOTHING},
      {"mkdir out", Shows::NOTHING},
      {"mkdir out/stage && cp $SECOND out/stage/level.kzr", Shows::SECOND_ARCHIVE},
      {"cp $FIRST out/stage/level.kzr", Shows::FIRST_ARCHIVE}}},
    {"LinkedFolderRemovedAndMadeAgain",
     "mkdir -p build/out && cp $FIRST build/out/level.kzr && ln -s build/out current",
     "",
     "current/level.kzr",
     {{"rm -rf build", Shows::NOTHING},
      {"mkdir -p build/out && cp $SECOND build/out/level.kzr", Shows::SECOND_ARCHIVE},
      {"cp $FIRST build/out/level.kzr", Shows::FIRST_ARCHIVE}}},
    {"FolderMovedAwayAndBack",
     "mkdir out && cp $FIRST out/level.kzr",
     "",
     "out/level.kzr",
     {{"mv out away", Shows::NOTHING},
      {"cp $SECOND away/level.kzr && mv away out", Shows::SECOND_ARCHIVE},
      {"cp $FIRST out/level.kzr", Shows::FIRST_ARCHIVE}}},
    {"WorkingFolderRenamed",
     "mkdir work && cp $FIRST work/level.kzr",
     "work",
     "level.kzr",
     {{"mv work moved && cp $SECOND moved/level.kzr", Shows::SECOND_ARCHIVE},
      {"cp $FIRST moved/level.kzr", Shows::FIRST_ARCHIVE}}},
    {"RelativeUpAndOverRenamedWorkingFolder",
     "mkdir -p work levels && cp $FIRST levels/level.kzr",
     "work",
     "../levels/level.kzr",
     {{"mkdir elsewhere && mv work elsewhere/ && mkdir elsewhere/levels && "
       "cp $SECOND elsewhere/levels/level.kzr",
       Shows::SECOND_ARCHIVE},
      {"cp $FIRST elsewhere/levels/level.kzr", Shows::FIRST_ARCHIVE}}},
};

class KzrViewPath : public KzrViewHelper, public testing::WithParamInterface<PathCase> {
 protected:
  void run(const char* command) {
    harness::ChildOptions options;
    options.env = {"FIRST=" + first, "SECOND=" + second};
    harness::ChildResult result = harness::runChild(
        {"/bin/sh", "-ec", std::string("cd \"$0\" && ") + command, folder}, options);
    ASSERT_EQ(result.exitCode, 0) << command << ": " << result.err;
  }

  std::string first = harness::tempPath("first.kzr"), second = harness::tempPath("second.kzr");
};

TEST_P(KzrViewPath, FollowsWhereThePathLeads) {
  const PathCase& c = GetParam();
  const Picture pictures[] = {expected(FIRST), expected(SECOND), window::blackPicture()};
  kzrw::writeFile(first, FIRST);
  kzrw::writeFile(second, SECOND);
  ASSERT_NO_FATAL_FAILURE(run(c.layout));
  std::vector<std::string> wrapper;
  path = c.path;
  if (*c.workingFolder != '\0') {
    wrapper = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder + "/" + c.workingFolder};
  } else {
    path = folder + "/" + path;
  }
  ASSERT_TRUE(open({"--watch"}, wrapper));
  ASSERT_TRUE(window::showsPicture(viewer, pictures[0]));
  for (const PathChange& change : c.changes) {
    ASSERT_NO_FATAL_FAILURE(run(change.command));
    ASSERT_TRUE(window::showsPicture(viewer, pictures[static_cast<int>(change.shows)]))
        << "after " << change.command;
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, KzrViewPath, testing::ValuesIn(PATH_CASES),
                         [](const testing::TestParamInfo<PathCase>& info) {
                           return std::string(info.param.name);
                         });

// Root may watch any folder it can see: the folder is made unwatchable by a limit of none on
// inotify watches, in a user namespace of the viewer's own.
const char NO_WATCHES[] = "echo 0 > /proc/sys/user/max_inotify_watches && exec \"$@\"";

bool canLimitWatches() {
  harness::ChildResult result = harness::runChild(
      {"/usr/bin/unshare", "--user", "--map-root-user", "/bin/sh", "-c", NO_WATCHES, "sh", "true"});
  return result.exitCode == 0;
}

TEST_F(KzrViewHelper, FolderThatCannotBeWatchedGivesOneWarningAndTheWindowStillOpens) {
  if (!canLimitWatches()) GTEST_SKIP() << "no user namespace to limit inotify watches in";
  Picture first = expected(FIRST);
  kzrw::writeFile(path, FIRST);
  ASSERT_TRUE(open({"--watch"}, {"/usr/bin/unshare", "--user", "--map-root-user", "/bin/sh", "-c",
                                 NO_WATCHES, "sh"}));
  EXPECT_EQ(helper, -1) << "a helper with nothing to do";
  EXPECT_TRUE(window::showsPicture(viewer, first));
  EXPECT_TRUE(window::closeWindow(viewer));
  // Only kzr's own lines count: Mesa may add its own, such as a shader cache it cannot make in
  // the namespace's home.
  std::istringstream lines(viewer.err);
  int own = 0;
  for (std::string line; std::getline(lines, line);) own += line.rfind("kzr", 0) == 0;
  EXPECT_EQ(own, 1) << viewer.err;
  EXPECT_NE(viewer.err.find("warning: cannot be watched for changes"), std::string::npos)
      << viewer.err;
  EXPECT_NE(viewer.err.find("max_user_watches"), std::string::npos) << viewer.err;
}

}  // namespace

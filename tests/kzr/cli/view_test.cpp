// kzr view with a stand-in viewer: a copy of kzr in a folder of its own, beside a script named
// kzr-view that reports what it was given. That shows which viewer kzr starts, the line on its
// standard input, its arguments, and that kzr becomes it rather than waiting on it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "display_harness.h"
#include "kzr_runner.h"

namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.flush()) << path;
}

// Reports its pid, arguments, folder and standard input, one item a line; exits with the
// status in the file STATUS beside the archive, or ends by the signal named there.
const char STAND_IN[] =
    "#!/bin/sh\n"
    "{ echo \"pid $$\"; for a in \"$@\"; do echo \"arg $a\"; done; echo \"cwd $(pwd)\";\n"
    "  echo stdin; cat; } > \"$(dirname \"$0\")/report\"\n"
    "how=$(cat \"$(dirname \"$0\")/how\")\n"
    "case $how in kill*) kill -s \"${how#kill }\" $$ ;; esac\n"
    "exit \"$how\"\n";

class KzrView : public testing::Test {
 protected:
  void SetUp() override {
    folder = harness::tempPath("view-" + std::to_string(++count));
    fs::create_directories(folder / "bin");
    fs::copy_file(harness::kzrPath(), folder / "bin/kzr");
    writeText(folder / "bin/kzr-view", STAND_IN);
    fs::permissions(folder / "bin/kzr-view", fs::perms::owner_all);
    archive = (folder / "level.kzr").string();
    fs::copy_file(KZR_DEMO_ARCHIVE, archive);
    ends("0");
  }

  void ends(const std::string& how) { writeText(folder / "bin/how", how + "\n"); }

  // Runs the copy of kzr with `args` after "view", from `cwd`, with `typed` on its stdin.
  // With `closedInput`, kzr starts with no standard input at all.
  harness::ChildResult view(const std::vector<std::string>& args, const fs::path& cwd = "/",
                            bool closedInput = false) {
    std::string script = std::string("cd \"$0\" && exec \"$@\"") + (closedInput ? " <&-" : "");
    std::vector<std::string> viewArgs = {"view"};
    viewArgs.insert(viewArgs.end(), args.begin(), args.end());
    harness::KzrOptions options = harness::through({"/bin/sh", "-c", script, cwd.string()});
    options.program = (folder / "bin/kzr").string();  // the copy beside the stand-in viewer
    harness::ChildProcess child = harness::startKzr(viewArgs, options);
    pid = child.pid;
    harness::writeAll(child.in, "typed by the user\n");
    return harness::finishChild(child);
  }

  std::string report() {
    std::ifstream in(folder / "bin/report");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static inline int count = 0;
  fs::path folder;
  std::string archive;
  pid_t pid = -1;
};

TEST_F(KzrView, TypesThePathAndHandsEveryLaterArgumentToTheViewer) {
  harness::ChildResult result =
      view({archive, "-display", ":7", "-geometry", "512x512", "--", "two words", "info"});
  ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.err;
  // Same pid: kzr became the viewer.
  EXPECT_EQ(report(), "pid " + std::to_string(pid) +
                          "\narg -display\narg :7\narg -geometry\narg 512x512\narg --\n"
                          "arg two words\narg info\ncwd /\nstdin\n" +
                          archive + "\n");
}

// The helper of --watch and --keys is forked beside the viewer: kzr still becomes the viewer,
// and the helper says nothing of a display it cannot reach (the viewer does).
TEST_F(KzrView, WatchAndKeysAreKzrsOwnAndKzrStillBecomesTheViewer) {
  harness::ChildResult result = view({"--watch", "--keys", "wa", archive, "-display", ":7"});
  ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.err;
  EXPECT_EQ(report(), "pid " + std::to_string(pid) + "\narg -display\narg :7\ncwd /\nstdin\n" +
                          archive + "\n");
  EXPECT_EQ(result.err, "");
}

// Every word after PATH is GLUT's, and GLUT ignores options it does not know: kzr's own there
// would be lost unseen, so they are refused, directly after PATH as further on.
TEST_F(KzrView, WatchOrKeysAfterPathIsAUsageError) {
  const struct {
    std::vector<std::string> args;
    const char* option;
  } cases[] = {
      {{archive, "--watch"}, "--watch"},
      {{archive, "--keys", "wa"}, "--keys"},
      {{archive, "--keys=wa"}, "--keys"},
      {{archive, "-display", ":7", "--watch"}, "--watch"},
      {{archive, "-display", ":7", "--keys", "wa"}, "--keys"},
      {{"--watch", archive, "--", "--watch"}, "--watch"},
  };
  for (const auto& c : cases) {
    harness::ChildResult result = view(c.args);
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 2) << result.status;
    EXPECT_EQ(result.err, std::string("kzr: view: ") + c.option +
                              " goes before PATH and the GLUT options; see 'kzr view --help'\n");
    EXPECT_FALSE(fs::exists(folder / "bin/report")) << "the viewer was started";
  }
}

TEST_F(KzrView, RelativePathIsTypedAsGivenAndOpenedFromTheCallersFolder) {
  harness::ChildResult result = view({"level.kzr"}, folder);
  ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.err;
  EXPECT_EQ(report(),
            "pid " + std::to_string(pid) + "\ncwd " + folder.string() + "\nstdin\nlevel.kzr\n");
}

TEST_F(KzrView, TypesThePathEvenWhenStartedWithoutStandardInput) {
  harness::ChildResult result = view({archive}, "/", true);
  ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.err;
  EXPECT_EQ(report(), "pid " + std::to_string(pid) + "\ncwd /\nstdin\n" + archive + "\n");
}

TEST_F(KzrView, EndsAsTheViewerEnds) {
  ends("3");
  harness::ChildResult exited = view({archive});
  EXPECT_TRUE(WIFEXITED(exited.status) && WEXITSTATUS(exited.status) == 3) << exited.status;
  ends("kill TERM");
  harness::ChildResult killed = view({archive});
  EXPECT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGTERM) << killed.status;
}

// Paths the viewer would not draw, or would get as another path from its line read.
TEST_F(KzrView, RefusesBeforeTheViewerStarts) {
  writeText(folder / "empty.kzr", "");
  std::string lineFeed = archive + "\nlevel.kzr";
  std::string carriageReturn = archive + "\r";
  fs::copy_file(archive, carriageReturn);
  struct Case {
    std::string path, reason;
  } cases[] = {
      {(folder / "missing.kzr").string(), "No such file or directory"},
      {folder.string(), "Is a directory"},
      {(folder / "empty.kzr").string(), "empty file"},
      {lineFeed, "line feed"},
      {carriageReturn, "carriage return"},
      {std::string(5000, 'x'), "longer than the viewer takes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    harness::ChildResult result = view({c.path, "-display", ":7"});
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 1) << result.status;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(folder / "bin/report")) << "the viewer was started";
  }
}

TEST_F(KzrView, WithoutAPathIsAUsageError) {
  harness::ChildResult result = view({});
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 2) << result.status;
  EXPECT_FALSE(fs::exists(folder / "bin/report"));
}

TEST(KzrVersion, IsTheProjectsVersionOnOneLine) {
  harness::ChildResult result = harness::runKzr({"--version"});
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0);
  EXPECT_EQ(result.out, "kzr " KZR_VERSION "\n");
  EXPECT_EQ(result.err, "");
}

}  // namespace

// Runs the viewer's own main (linked against the capture library) as a child on pipes, as a user
// at a console would: the banner, the typed line, and the calls that follow.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "recorded_viewer.h"

namespace {

const std::string BANNER =
    "==============================\nTIRVANO LEVEL VIEWER\n==============================\n\n"
    "KZR PATH:\n\n";

struct ChildRun {
  std::string out;
  std::vector<std::string> errLines;
  int status;
};

harness::ChildProcess start() { return harness::startChild({KZR_VIEW_RECORDED}); }

ChildRun finish(harness::ChildProcess& child) {
  harness::ChildResult result = harness::finishChild(child);
  ChildRun run{result.out, {}, result.status};
  std::istringstream err(result.err);
  for (std::string line; std::getline(err, line);) run.errLines.push_back(line);
  return run;
}

ChildRun runWithInput(const std::string& input) {
  harness::ChildProcess child = start();
  harness::writeAll(child.in, input);
  return finish(child);
}

TEST(MainProcess, BannerThenPathThenStartUpCallsInOrder) {
  ChildRun run = runWithInput("levels/a b.kzr\n");
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.out, BANNER);  // and nothing after it
  std::vector<std::string> expected = {
      pathLine("levels/a b.kzr"),  // the whole path was read before the first call
      "glutInit(1)",
      "glutInitDisplayMode(0)",
      "glutInitWindowSize(256, 256)",
      "glutInitWindowPosition(0, 0)",
      "glutCreateWindow(\"QRX/QRX2 LV\")",
      "glClearColor(0, 0, 0, 1)",
      "glMatrixMode(GL_PROJECTION)",
      "glLoadIdentity()",
      "glOrtho(-128, 128, -128, 128, -256, 256)",
      "glEnable(GL_BLEND)",
      "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)",
      "glutDisplayFunc()",
      "glutKeyboardFunc()",
      "glutSpecialFunc()",
      "glutMainLoop()",
  };
  EXPECT_EQ(run.errLines, expected);
}

TEST(MainProcess, BannerIsFlushedAndNothingIsCalledWhileWaitingForThePath) {
  harness::ChildProcess child = start();
  EXPECT_EQ(harness::readUpTo(child.out, BANNER.size()), BANNER);
  pollfd err{child.err, POLLIN, 0};
  EXPECT_EQ(poll(&err, 1, 200), 0) << "a GL or GLUT call came before the path";
  harness::writeAll(child.in, "x\n");
  ChildRun run = finish(child);
  ASSERT_FALSE(run.errLines.empty());
  EXPECT_EQ(run.errLines[0], pathLine("x"));
}

TEST(MainProcess, PathIsTakenByteForByteWithoutItsTerminator) {
  const std::string longest(4095, 'p');
  struct Case {
    std::string input, path;
  } cases[] = {
      {"  lead and trail  \n", "  lead and trail  "},
      {"\"quoted path\"\n", "\"quoted path\""},
      {"crlf.kzr\r\n", "crlf.kzr"},
      {"two\r\r\n", "two\r"},  // only the CR right before the LF belongs to the terminator
      {"mid\rcr\n", "mid\rcr"},
      {"\n", ""},                      // empty line
      {"", ""},                        // end of input before any character
      {"no-newline", "no-newline"},    // end of input after some characters
      {"cr-at-end\r", "cr-at-end\r"},  // no LF: the CR is part of the path
      {"first\nsecond\n", "first"},    // only one line is read
      {longest + "\n", longest},       // exactly the capacity less the terminator
      {longest + "\r\n", longest},
      {longest + "q\n", ""},  // one byte too long: refused, not cut
      {std::string(100000, 'z') + "\n", ""},
  };
  for (const Case& c : cases) {
    ChildRun run = runWithInput(c.input);
    ASSERT_FALSE(run.errLines.empty());
    EXPECT_EQ(run.errLines[0], pathLine(c.path)) << "input of " << c.input.size() << " bytes";
    EXPECT_EQ(run.out, BANNER);
    EXPECT_EQ(run.errLines.back(), "glutMainLoop()");
  }
}

}  // namespace

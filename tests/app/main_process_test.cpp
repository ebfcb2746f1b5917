// Runs the viewer's own main (linked against the recording layer) as a child on pipes, as a user
// at a console would: the banner, the typed line, and the calls that follow.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string BANNER =
    "==============================\nTIRVANO LEVEL VIEWER\n==============================\n\n"
    "KZR PATH:\n\n";

struct Child {
  pid_t pid;
  int in, out, err;
};

Child start() {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execl(KZR_VIEW_RECORDED, KZR_VIEW_RECORDED, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  return {pid, in[1], out[0], err[0]};
}

// Reads until `fd` has `count` bytes or reaches its end.
std::string readUpTo(int fd, std::size_t count) {
  std::string text;
  char buffer[4096];
  while (text.size() < count) {
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - text.size()));
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string readAll(int fd) { return readUpTo(fd, std::string::npos); }

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

struct ChildRun {
  std::string out;
  std::vector<std::string> errLines;
  int status;
};

ChildRun finish(Child& child) {
  close(child.in);
  ChildRun run;
  run.out = readAll(child.out);
  std::istringstream err(readAll(child.err));
  for (std::string line; std::getline(err, line);) run.errLines.push_back(line);
  waitpid(child.pid, &run.status, 0);
  close(child.out);
  close(child.err);
  return run;
}

ChildRun runWithInput(const std::string& input) {
  Child child = start();
  writeAll(child.in, input);
  return finish(child);
}

std::string hexLine(const std::string& path) {
  std::string line = "archivePath:";
  char byte[8];
  for (unsigned char c : path) {
    std::snprintf(byte, sizeof byte, " %02x", c);
    line += byte;
  }
  return line;
}

TEST(MainProcess, BannerThenPathThenStartUpCallsInOrder) {
  ChildRun run = runWithInput("levels/a b.kzr\n");
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.out, BANNER);  // and nothing after it
  std::vector<std::string> expected = {
      hexLine("levels/a b.kzr"),  // the whole path was read before the first call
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
  Child child = start();
  EXPECT_EQ(readUpTo(child.out, BANNER.size()), BANNER);
  pollfd err{child.err, POLLIN, 0};
  EXPECT_EQ(poll(&err, 1, 200), 0) << "a GL or GLUT call came before the path";
  writeAll(child.in, "x\n");
  ChildRun run = finish(child);
  ASSERT_FALSE(run.errLines.empty());
  EXPECT_EQ(run.errLines[0], hexLine("x"));
}

TEST(MainProcess, PathIsTakenByteForByteWithoutItsTerminator) {
  const std::string longest(4095, 'p');
  struct Case {
    std::string input, path;
  } cases[] = {
      {"  lead and trail  \n", "  lead and trail  "},
      {"\"quoted path\"\n", "\"quoted path\""},
      {"crlf.kzr\r\n", "crlf.kzr"},
      {"two\r\r\n", "two\r"},         // only the CR right before the LF belongs to the terminator
      {"mid\rcr\n", "mid\rcr"},
      {"\n", ""},                     // empty line
      {"", ""},                       // end of input before any character
      {"no-newline", "no-newline"},   // end of input after some characters
      {"cr-at-end\r", "cr-at-end\r"}, // no LF: the CR is part of the path
      {"first\nsecond\n", "first"},   // only one line is read
      {longest + "\n", longest},      // exactly the capacity less the terminator
      {longest + "\r\n", longest},
      {longest + "q\n", ""},          // one byte too long: refused, not cut
      {std::string(100000, 'z') + "\n", ""},
  };
  for (const Case& c : cases) {
    ChildRun run = runWithInput(c.input);
    ASSERT_FALSE(run.errLines.empty());
    EXPECT_EQ(run.errLines[0], hexLine(c.path)) << "input of " << c.input.size() << " bytes";
    EXPECT_EQ(run.out, BANNER);
    EXPECT_EQ(run.errLines.back(), "glutMainLoop()");
  }
}

}  // namespace

// Path lines meant to break the prompt: far longer than archivePath, holding NUL bytes, or never
// ended. The child is the viewer's own main; under the asan preset a write past archivePath
// aborts it, so a clean run to glutMainLoop shows the read stayed inside the buffer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "child_process.h"
#include "recorded_viewer.h"

namespace {

TEST(PathLineHostile, HugeOrBrokenLinesStayInsideTheBufferAndStartTheViewer) {
  const std::string megabyte(1 << 20, 'm');
  const std::string nuls(1 << 20, '\0');
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string input, path;
  } cases[] = {
      {"1 MB line", megabyte + "\n", ""},
      {"1 MB without a newline", megabyte, ""},
      {"1 MB of NUL bytes", nuls + "\n", ""},
      {"NUL inside a path", "ab\0cd.kzr\n"s, "ab"},  // the file system sees the bytes before it
      {"NUL first", "\0abc\n"s, ""},
      {"NUL padding past the capacity", "ab" + std::string(5000, '\0') + "\n",
       ""},  // refused whole
  };
  for (const Case& c : cases) {
    harness::ChildProcess child = harness::startChild({KZR_VIEW_RECORDED});
    harness::writeAll(child.in, c.input);
    harness::ChildResult result = harness::finishChild(child);
    ASSERT_TRUE(WIFEXITED(result.status)) << c.what << "\n" << result.err.substr(0, 2000);
    EXPECT_EQ(WEXITSTATUS(result.status), 0) << c.what;
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), pathLine(c.path)) << c.what;
    EXPECT_NE(result.err.find("glutMainLoop()\n"), std::string::npos) << c.what;
  }
}

}  // namespace

// setArchivePath, the one way a tool, test or benchmark hands the display pass its path: a path
// that fits is taken whole with nothing of an earlier one left behind it; one that does not fit,
// or holds a NUL byte, leaves archivePath empty rather than naming some other file.
#include "archive_path/archive_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(ArchivePath, TakesAPathThatFitsAndRefusesOneThatDoesNot) {
  const std::string longest(ARCHIVE_PATH_CAPACITY - 1, 'p');
  struct Case {
    std::string path;
    bool taken;
  } cases[] = {
      {"levels/stage1.kzr", true},
      {"", true},
      {longest, true},
      {longest + "p", false},
      {std::string("a.kzr\0b.kzr", 11), false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(setArchivePath(longest));  // an earlier, longer path to be cleared
    EXPECT_EQ(setArchivePath(c.path), c.taken) << c.path.size();
    std::string expected = c.taken ? c.path : "";
    EXPECT_EQ(std::string(archivePath), expected);
    EXPECT_TRUE(std::all_of(archivePath + expected.size(), archivePath + ARCHIVE_PATH_CAPACITY,
                            [](char b) { return b == '\0'; }))
        << "bytes of the earlier path left behind";
  }
}

}  // namespace

// What the path's watch reports, without a window: only the names on the way wake it, and a
// pass under way on a file the path no longer leads to is given up rather than waited for.
#include "watch/folder_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kzr::watch::FileEvent;
using kzr::watch::FolderWatch;

class FolderWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "kzr-folder-watch-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root = name;
  }
  void TearDown() override { fs::remove_all(root); }

  void write(const fs::path& path, const std::string& text = "x") {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Opens and closes `path` for reading, as a pass of the viewer does.
  static void readThrough(const fs::path& path) { close(open(path.c_str(), O_RDONLY)); }

  static bool has(const std::vector<FileEvent>& events, FileEvent event) {
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  fs::path root;
};

// A busy folder on the way (a home folder, /tmp) and the archive's neighbours are no concern.
TEST_F(FolderWatchTest, OnlyTheNamesOnTheWayWakeIt) {
  fs::create_directories(root / "a/b");
  write(root / "a/b/level.kzr");
  write(root / "a/b/other.kzr");
  write(root / "a/neighbour");
  FolderWatch watch((root / "a/b/level.kzr").string());
  ASSERT_TRUE(watch.watching());
  EXPECT_TRUE(watch.failures().empty());
  write(root / "a/neighbour", "more");
  readThrough(root / "a/neighbour");
  write(root / "new-file");
  fs::create_directory(root / "a/c");
  readThrough(root / "a/b/other.kzr");
  write(root / "a/b/other.kzr", "more");
  EXPECT_TRUE(watch.read().empty());
  readThrough(root / "a/b/level.kzr");
  std::vector<FileEvent> pass = watch.read();
  EXPECT_EQ(pass, (std::vector<FileEvent>{FileEvent::OPENED, FileEvent::READ_CLOSED}));
}

// The viewer opened the old target; its close is no longer watched, so the pass ends here.
TEST_F(FolderWatchTest, RetargetedDuringAPassEndsThatPass) {
  fs::create_directories(root / "one");
  fs::create_directories(root / "two");
  write(root / "one/level.kzr");
  write(root / "two/level.kzr");
  fs::create_directory_symlink("one", root / "current");
  FolderWatch watch((root / "current/level.kzr").string());
  int pass = open((root / "current/level.kzr").c_str(), O_RDONLY);
  ASSERT_TRUE(has(watch.read(), FileEvent::OPENED));
  fs::create_directory_symlink("two", root / "next");
  fs::rename(root / "next", root / "current");
  std::vector<FileEvent> retargeted = watch.read();
  EXPECT_TRUE(has(retargeted, FileEvent::LOST));
  close(pass);
  EXPECT_TRUE(watch.read().empty()) << "the old target's close";
  write(root / "two/level.kzr", "new");
  EXPECT_TRUE(has(watch.read(), FileEvent::SETTLED));
  write(root / "one/level.kzr", "old");
  EXPECT_TRUE(watch.read().empty()) << "the old target's writes";
}

// Links that lead round in a circle, or to a name that is not there: the walk ends, and the
// watch waits for the names to change.
TEST_F(FolderWatchTest, LinksInACircleOrToNothingAreWatchedForTheirChange) {
  fs::create_symlink("loop", root / "loop");
  fs::create_symlink("gone/level.kzr", root / "dangling");
  for (const char* name : {"loop", "dangling"}) {
    FolderWatch watch((root / name).string());
    EXPECT_TRUE(watch.watching()) << name;
    EXPECT_TRUE(watch.read().empty()) << name;
  }
  FolderWatch dangling((root / "dangling").string());
  fs::create_directory(root / "gone");
  EXPECT_FALSE(dangling.read().empty()) << "the folder the link leads into was made";
  write(root / "gone/level.kzr");
  EXPECT_TRUE(has(dangling.read(), FileEvent::SETTLED));
}

}  // namespace

#include "output/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "output/spill_file.h"

namespace {

namespace fs = std::filesystem;

// A folder of each test's own, made under a name no other run can hold: ctest runs the tests
// side by side, and another user's run may share the temporary folder.
fs::path& scratchFolder() {
  static fs::path folder;
  return folder;
}

std::string scratch(const std::string& name) {
  fs::path path = scratchFolder() / name;
  fs::remove_all(path);
  return path.string();
}

// Each test's folder goes with it.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "kzr-output-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
    scratchFolder() = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(scratchFolder(), ignored);
  }
};
using OutputFile = Scratch;
using SpillFile = Scratch;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Files in the folder besides the ones named: a temporary file left behind.
std::size_t strayFiles(const std::string& path) {
  std::size_t stray = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
    if (entry.path().filename().string().rfind(".kzr-", 0) == 0) ++stray;
  }
  return stray;
}

TEST_F(OutputFile, ADestinationChangesOnlyOnceCommittedAndKeepsItsMode) {
  std::string path = scratch("kept.png");
  put(path, "old");
  chmod(path.c_str(), 0640);
  kzr::output::OutputFile file(path);
  ASSERT_TRUE(file.open().ok());
  ASSERT_TRUE(file.write("new", 3).ok());
  EXPECT_EQ(contents(path), "old");  // written aside
  ASSERT_TRUE(file.finish().ok());
  EXPECT_EQ(contents(path), "old");
  ASSERT_TRUE(file.commit().ok());
  EXPECT_EQ(contents(path), "new");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(strayFiles(path), 0u);
}

TEST_F(OutputFile, AnUncommittedFileLeavesTheDestinationAndNoTemporaryFile) {
  std::string path = scratch("dropped.png");
  put(path, "old");
  {
    kzr::output::OutputFile file(path);
    ASSERT_TRUE(file.open().ok());
    ASSERT_TRUE(file.write("new", 3).ok());
  }
  EXPECT_EQ(contents(path), "old");
  EXPECT_EQ(strayFiles(path), 0u);
}

// An empty file is written through its own inode, so that a reader holding it open sees the
// bytes, and only once they are whole: uncommitted, it stays empty. One written to before kzr
// opens it holds something to keep: it is written aside after all. One written to after is
// another program's: the commit fails and leaves that program's bytes.
TEST_F(OutputFile, AnEmptyFileIsWrittenInPlaceOnlyOnceWholeAndIsNeverTruncated) {
  std::string path = scratch("thumbnail.png");
  for (bool commit : {true, false}) {
    put(path, "");
    int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    {
      kzr::output::OutputFile file(path);
      ASSERT_TRUE(file.open().ok());
      ASSERT_TRUE(file.write("new", 3).ok());
      ASSERT_TRUE(file.finish().ok());
      EXPECT_EQ(contents(path), "");
      if (commit) {
        ASSERT_TRUE(file.commit().ok());
      }
    }
    char seen[8] = {};
    EXPECT_EQ(std::string(seen, pread(held, seen, sizeof seen, 0)), commit ? "new" : "");
    close(held);
    EXPECT_EQ(strayFiles(path), 0u);
  }
  put(path, "");
  {
    kzr::output::OutputFile file(path);
    put(path, "written meanwhile");
    ASSERT_TRUE(file.open().ok());
    ASSERT_TRUE(file.write("new", 3).ok());
    ASSERT_TRUE(file.finish().ok());
    EXPECT_EQ(contents(path), "written meanwhile");
    ASSERT_TRUE(file.commit().ok());
    EXPECT_EQ(contents(path), "new");
  }
  put(path, "");
  kzr::output::OutputFile file(path);
  ASSERT_TRUE(file.open().ok());
  ASSERT_TRUE(file.write("new", 3).ok());
  ASSERT_TRUE(file.finish().ok());
  std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "another's";
  kzr::core::Status committed = file.commit();
  ASSERT_FALSE(committed.ok());
  EXPECT_NE(committed.reason().find("written by another program"), std::string::npos);
  EXPECT_EQ(contents(path), "another's");
  EXPECT_EQ(strayFiles(path), 0u);
}

// An empty file another writer holds, or one of a pair that must change by renames alone, is
// written aside and renamed into place: the file held open keeps what it had.
TEST_F(OutputFile, AnEmptyFileBeingWrittenOrOfAPairIsReplacedNotWrittenInPlace) {
  struct Row {
    const char* name;
    bool lockedByAnother;
    kzr::output::OutputFile::EmptyFile empty;
  } rows[] = {
      {"locked.png", true, kzr::output::OutputFile::EmptyFile::IN_PLACE},
      {"pair.gltf", false, kzr::output::OutputFile::EmptyFile::REPLACED},
  };
  for (const Row& row : rows) {
    std::string path = scratch(row.name);
    put(path, "");
    int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (row.lockedByAnother) {
      ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    kzr::output::OutputFile file(path, kzr::output::OutputFile::Content::BINARY, row.empty);
    ASSERT_TRUE(file.open().ok()) << row.name;
    ASSERT_TRUE(file.write("new", 3).ok());
    ASSERT_TRUE(file.finish().ok());
    ASSERT_TRUE(file.commit().ok());
    EXPECT_EQ(contents(path), "new") << row.name;
    struct stat kept;
    ASSERT_EQ(fstat(held, &kept), 0);
    EXPECT_EQ(kept.st_size, 0) << row.name;
    close(held);
  }
}

TEST_F(OutputFile, ALinkStaysALinkAndItsTargetIsReplaced) {
  std::string target = scratch("target.png");
  std::string link = scratch("link.png");
  put(target, "old");
  fs::create_symlink(fs::path(target).filename(), link);
  kzr::output::OutputFile file(link);
  ASSERT_TRUE(file.open().ok());
  ASSERT_TRUE(file.write("new", 3).ok());
  ASSERT_TRUE(file.finish().ok());
  ASSERT_TRUE(file.commit().ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contents(target), "new");
}

TEST_F(OutputFile, FailuresNameTheOutputAsTheUserNamedIt) {
  std::string folder = scratch("a-folder");
  fs::create_directories(folder);
  kzr::output::OutputFile intoFolder(folder);
  kzr::core::Status usable = intoFolder.usable();
  ASSERT_FALSE(usable.ok());
  EXPECT_EQ(usable.failure().path, folder);
  EXPECT_EQ(usable.reason(), "Is a directory");

  kzr::output::OutputFile full("/dev/full");
  ASSERT_TRUE(full.open().ok());
  kzr::core::Status written = full.write("x", 1);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.failure().path, "/dev/full");
  EXPECT_EQ(written.reason(), "cannot write it: No space left on device");
}

// Another program that renames files over the destination while kzr looks at it: each look
// sees one file or the next, and none is taken for a link that leads elsewhere.
TEST_F(OutputFile, AFileRenamedOverTheDestinationIsNoLink) {
  const std::string path = scratch("raced.png");
  const std::string fresh = path + ".fresh";
  put(path, "first");
  std::atomic<bool> stop{false};
  std::thread renamer([&] {
    while (!stop) {
      put(fresh, "next");
      std::rename(fresh.c_str(), path.c_str());
    }
  });
  int refused = 0;
  for (int look = 0; look < 20000; ++look) {
    if (!kzr::output::OutputFile(path).usable()) ++refused;
  }
  stop = true;
  renamer.join();
  EXPECT_EQ(refused, 0);
}

TEST_F(SpillFile, ItsBytesReadBackAndCopyIntoTheOutput) {
  std::string path = scratch("scene.glb");
  kzr::output::OutputFile file(path);
  kzr::output::SpillFile spill(file);
  ASSERT_TRUE(spill.status().ok());
  ASSERT_TRUE(spill.append("abcdef", 6).ok());
  char back[3] = {};
  ASSERT_TRUE(spill.readBack(2, back, 3).ok());
  EXPECT_EQ(std::string(back, 3), "cde");
  EXPECT_EQ(strayFiles(path), 0u);  // nameless from the start
  ASSERT_TRUE(file.open().ok());
  ASSERT_TRUE(file.writeFrom(spill).ok());
  ASSERT_TRUE(file.finish().ok());
  ASSERT_TRUE(file.commit().ok());
  EXPECT_EQ(contents(path), "abcdef");
  kzr::core::Status pastEnd = spill.readBack(4, back, 3);
  ASSERT_FALSE(pastEnd.ok());
  EXPECT_EQ(pastEnd.failure().path, path);
}

// The buffer written first, straight into the output, and the head put in front after: moved
// by the filesystem for whole blocks where it can (a disk), rewritten behind the head where it
// cannot (a head of no whole block, a tmpfs), for every kind of destination that takes it.
TEST_F(SpillFile, IntoTheOutputItIsWrittenOnceAndTheHeadGoesInFront) {
  const std::string block(kzr::output::HEAD_BLOCK, 'h');
  std::string large(3 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4099);
  const std::vector<std::string> folders = {scratchFolder().string(), "/dev/shm"};
  for (const std::string& folder : folders) {
    if (!fs::is_directory(folder)) continue;
    for (const std::string& head : {block, block + block, std::string(100, 'j')}) {
      for (const std::string& buffer : {std::string(), std::string("abcdef"), large}) {
        for (const char* before :
             {static_cast<const char*>(""), "old",
              static_cast<const char*>(nullptr)}) {  // empty in place, replaced, new
          std::string path = folder + "/" + fs::path(scratch("scene.glb")).filename().string() +
                             std::to_string(getpid());
          std::string row = path + ", head " + std::to_string(head.size()) + ", buffer " +
                            std::to_string(buffer.size()) + (before ? ", over \"" : ", new") +
                            (before ? std::string(before) + "\"" : "");
          if (before != nullptr) put(path, before);
          {
            kzr::output::OutputFile file(path);
            ASSERT_TRUE(file.open().ok()) << row;
            kzr::output::SpillFile spill(file, kzr::output::SpillFile::Place::INTO_OUTPUT);
            ASSERT_TRUE(spill.isInOutput()) << row;
            for (std::size_t at = 0; at < buffer.size(); at += 1 << 20)
              ASSERT_TRUE(spill
                              .append(buffer.data() + at,
                                      std::min<std::size_t>(1 << 20, buffer.size() - at))
                              .ok())
                  << row;
            if (!buffer.empty()) {
              char back[3] = {};
              ASSERT_TRUE(spill.readBack(buffer.size() - 3, back, 3).ok()) << row;
              EXPECT_EQ(std::string(back, 3), buffer.substr(buffer.size() - 3)) << row;
            }
            ASSERT_TRUE(file.insertHead(head).ok()) << row;
            ASSERT_TRUE(file.write("end", 3).ok()) << row;
            ASSERT_TRUE(file.finish().ok()) << row;
            ASSERT_TRUE(file.commit().ok()) << row;
          }
          EXPECT_TRUE(contents(path) == head + buffer + "end") << row;
          EXPECT_EQ(strayFiles(path), 0u) << row;
          fs::remove(path);
        }
      }
    }
  }
}

}  // namespace

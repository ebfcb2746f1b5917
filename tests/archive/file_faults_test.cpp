// The archive file misbehaving under the viewer: shrinking, growing, replaced or deleted between
// passes and during one, rewritten all the time by another program; and many passes in a row,
// which must leave no descriptor and no memory behind. Under the asan preset every case also
// shows that neither the stream nor the copy is read past what it holds.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive_writer.h"
#include "capture/capture.h"
#include "display_harness.h"

#if KZR_SANITIZE
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using kzrw::Bytes;
using kzrw::operator+;
using Calls = std::vector<std::string>;
using harness::BEGIN;
using harness::END;
using harness::FLUSH;
using harness::markerModel;
using harness::markers;

// Marker models each behind 6000 bytes that nothing reads: far more than the stream buffers, so
// a change to the file during a pass reaches what the stream reads for the next model.
struct Spaced {
  Bytes bytes;
  std::vector<long> modelStarts;
};

Spaced spacedArchive(std::initializer_list<float> xs) {
  Bytes data;
  kzrw::ArchiveLayout layout;
  for (float x : xs) {
    data = data + kzrw::filler(70000, 0x98);  // more than the stream buffers at once
    layout.offsets.push_back(static_cast<std::uint32_t>(data.size()));
    data = data + markerModel(x);
  }
  Spaced spaced{kzrw::archive(data, layout), {}};
  long base = static_cast<long>(8 + 8 * layout.offsets.size());
  for (std::uint32_t offset : layout.offsets) spaced.modelStarts.push_back(base + offset);
  return spaced;
}

// The pass ran to its end with every strip closed.
void expectWhole(const Calls& calls, const std::string& what) {
  EXPECT_EQ(capture::state().nestingFaults, 0) << what;
  EXPECT_EQ(capture::state().openStrips, 0) << what;
  ASSERT_FALSE(calls.empty()) << what;
  EXPECT_EQ(calls.back(), FLUSH) << what;
}

// What `cut` drew is the start of what `full` draws, but for the closing of a strip cut short.
bool drawsAPrefixOf(Calls cut, const Calls& full) {
  if (cut.empty()) return false;
  cut.pop_back();
  if (!cut.empty() && cut.back() == END &&
      (cut.size() > full.size() || full[cut.size() - 1] != END)) {
    cut.pop_back();
  }
  return cut.size() <= full.size() && std::equal(cut.begin(), cut.end(), full.begin());
}

std::function<void()> changeAtFirstStrip;

void runChangeOnce(const std::string& line) {
  if (line != BEGIN || !changeAtFirstStrip) return;
  std::function<void()> change = std::move(changeAtFirstStrip);
  changeAtFirstStrip = nullptr;
  change();
}

// One pass over `path` that makes `change` to the file as it opens its first strip, when the
// copy is taken and the stream is in the middle of the file.
Calls drawChangingDuringThePass(const std::string& path, std::function<void()> change) {
  changeAtFirstStrip = std::move(change);
  harness::onLine = runChangeOnce;
  Calls calls = harness::drawFile(path);
  harness::onLine = nullptr;
  EXPECT_FALSE(changeAtFirstStrip) << "the pass opened no strip";
  return calls;
}

void appendTo(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

TEST(FileFaults, ShrunkOrReplacedBetweenPassesIsDrawnAsItNowIs) {
  std::string path = harness::tempPath("between.kzr");
  Spaced spaced = spacedArchive({1, 2, 3});
  kzrw::writeFile(path, spaced.bytes);
  EXPECT_EQ(harness::drawFile(path), markers({"1", "2", "3"}));
  ASSERT_EQ(truncate(path.c_str(), spaced.modelStarts[2]), 0);
  EXPECT_EQ(harness::drawFile(path), markers({"1", "2"}));
  ASSERT_EQ(truncate(path.c_str(), spaced.modelStarts[1] + 0x30), 0);  // header, but no mesh
  EXPECT_EQ(harness::drawFile(path), markers({"1"}));
  ASSERT_EQ(truncate(path.c_str(), 5), 0);
  EXPECT_EQ(harness::drawFile(path), markers({}));
  std::string replacement = harness::tempPath("replacement.kzr");
  kzrw::writeFile(replacement, kzrw::archive({markerModel(9)}));
  ASSERT_EQ(std::rename(replacement.c_str(), path.c_str()), 0);
  EXPECT_EQ(harness::drawFile(path), markers({"9"}));
}

TEST(FileFaults, ShrunkDuringAPassTheCopyIsNotTrustedPastTheStream) {
  std::string path = harness::tempPath("shrinking.kzr");
  Spaced spaced = spacedArchive({1, 2, 3});
  const Calls full = markers({"1", "2", "3"});
  const long inModel2List = spaced.modelStarts[1] + 0x40 + 0x60 + 5;  // cuts its strip's record
  for (long cut : {0L, 7L, 8L + 24, spaced.modelStarts[1], inModel2List, spaced.modelStarts[2]}) {
    kzrw::writeFile(path, spaced.bytes);
    Calls calls =
        drawChangingDuringThePass(path, [&] { ASSERT_EQ(truncate(path.c_str(), cut), 0); });
    std::string what = "cut to " + std::to_string(cut);
    expectWhole(calls, what);
    EXPECT_TRUE(drawsAPrefixOf(calls, full)) << what;
    EXPECT_LT(calls.size(), full.size()) << what << ": the stream did not see the cut";
    Bytes shortened(spaced.bytes.begin(), spaced.bytes.begin() + cut);
    EXPECT_EQ(harness::drawFile(path), harness::drawArchive(shortened)) << what;
  }
}

TEST(FileFaults, GrownDuringAPassTheCopyIsNotTrustedPastItsEnd) {
  // The table names model 2, which the file holds only once the pass has taken its copy.
  std::string path = harness::tempPath("growing.kzr");
  Spaced spaced = spacedArchive({1, 2});
  auto split = spaced.bytes.begin() + spaced.modelStarts[1];
  kzrw::writeFile(path, Bytes(spaced.bytes.begin(), split));
  Calls calls =
      drawChangingDuringThePass(path, [&] { appendTo(path, Bytes(split, spaced.bytes.end())); });
  EXPECT_EQ(calls, markers({"1"}));
  EXPECT_EQ(harness::drawFile(path), markers({"1", "2"}));
}

TEST(FileFaults, ReplacedOrDeletedDuringOrBetweenPassesTheNextPassTriesAgain) {
  std::string path = harness::tempPath("swapped.kzr");
  std::string replacement = harness::tempPath("swap-in.kzr");
  const Bytes original = spacedArchive({1, 2, 3}).bytes;
  const Calls drawn = markers({"1", "2", "3"});
  auto replace = [&] {
    kzrw::writeFile(replacement, kzrw::archive({markerModel(9)}));
    ASSERT_EQ(std::rename(replacement.c_str(), path.c_str()), 0);
  };
  auto remove = [&] { ASSERT_EQ(unlink(path.c_str()), 0); };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool duringThePass;
    Calls next;
  } cases[] = {
      // The open stream keeps the file it opened, so the pass still draws that one whole.
      {"replaced during a pass", replace, true, markers({"9"})},
      {"deleted during a pass", remove, true, markers({})},
      {"replaced between passes", replace, false, markers({"9"})},
      {"deleted while the window is open", remove, false, markers({})},
  };
  for (const Case& c : cases) {
    kzrw::writeFile(path, original);
    if (c.duringThePass) {
      EXPECT_EQ(drawChangingDuringThePass(path, c.change), drawn) << c.what;
    } else {
      EXPECT_EQ(harness::drawFile(path), drawn) << c.what;
      c.change();
    }
    EXPECT_EQ(harness::drawFile(path), c.next) << c.what;
    EXPECT_EQ(harness::drawFile(path), c.next) << c.what;
    kzrw::writeFile(path, original);
    EXPECT_EQ(harness::drawFile(path), drawn) << c.what << ", then written again";
  }
}

TEST(FileFaults, AnotherProgramRewritingTheFileNeverBreaksAPass) {
  std::string path = harness::tempPath("rewritten.kzr");
  const Bytes bytes = spacedArchive({1, 2, 3}).bytes;
  kzrw::writeFile(path, bytes);
  const Calls full = harness::drawFile(path);
  const std::set<std::string> known(full.begin(), full.end());
  // Truncates and writes the file back in pieces, again and again, while the passes read it;
  // this also hits the window between measuring the file and copying it.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
      for (std::size_t at = 0; fd >= 0 && at < bytes.size(); at += 1000) {
        if (write(fd, bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at)) < 0) break;
      }
      if (fd >= 0) close(fd);
    }
  });
  for (int pass = 0; pass < 300; ++pass) {
    Calls calls = harness::drawFile(path);
    std::string what = "pass " + std::to_string(pass);
    expectWhole(calls, what);
    for (const std::string& call : calls) ASSERT_EQ(known.count(call), 1u) << what << ": " << call;
  }
  stop = true;
  writer.join();
}

int openDescriptors() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (const dirent* entry = readdir(fds)) count += entry->d_name[0] != '.';
  closedir(fds);
  return count;
}

// Bytes in use on the heap. ASan replaces malloc, and mallinfo2 then sees nothing of it, so
// there the sanitizer's own count is used.
std::size_t heapInUse() {
#if KZR_SANITIZE
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST(PassResources, AThousandPassesLeaveDescriptorsAndHeapAsTheyWere) {
  std::string valid = harness::tempPath("valid.kzr");
  std::string tooShort = harness::tempPath("short.kzr");
  std::string folder = harness::tempPath("folder");
  std::string fifo = harness::tempPath("pipe");
  kzrw::writeFile(valid, spacedArchive({1, 2, 3}).bytes);
  kzrw::writeFile(tooShort, kzrw::filler(5));
  mkdir(folder.c_str(), 0700);
  mkfifo(fifo.c_str(), 0600);
  struct Case {
    const char* what;
    std::vector<std::string> paths;
  } cases[] = {
      {"a valid archive", {valid}},
      {"files that cannot be drawn",
       {harness::tempPath("missing.kzr"), tooShort, folder, fifo, ""}},
  };
  const int passes = 1000;
  for (const Case& c : cases) {
    harness::drawFile(c.paths[0]);  // the test's list of calls reaches its size
    int fds = openDescriptors();
    auto heap = static_cast<long>(heapInUse());
    for (int pass = 0; pass < passes; ++pass) harness::drawFile(c.paths[pass % c.paths.size()]);
    EXPECT_EQ(openDescriptors(), fds) << c.what;
    // glibc's count moves by a few dozen bytes as its caches settle; one block lost a pass would
    // add at least 16 bytes each time.
    EXPECT_LT(static_cast<long>(heapInUse()) - heap, passes) << c.what;
  }
}

}  // namespace

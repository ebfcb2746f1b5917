#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive_writer.h"
#include "display_harness.h"

namespace {

using kzrw::Bytes;
using kzrw::operator+;
using Calls = std::vector<std::string>;
using harness::BEGIN;
using harness::END;
using harness::FLUSH;
using harness::markerModel;
using harness::markers;

TEST(DisplayPass, DrawsModelsInTableOrder) {
  EXPECT_EQ(harness::drawArchive(kzrw::archive({markerModel(1), markerModel(2), markerModel(3)})),
            markers({"1", "2", "3"}));
}

TEST(DisplayPass, ModelCountZeroOrNegativeDrawsNothingButStillFlushes) {
  for (std::uint32_t count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    Bytes bytes = kzrw::archive({markerModel(1)});
    kzrw::put32(bytes, 0, count);
    EXPECT_EQ(harness::drawArchive(bytes), markers({})) << std::hex << count;
  }
}

TEST(DisplayPass, TableEntriesSkipDuplicateAndCountUnsigned) {
  Bytes one = markerModel(1), two = markerModel(2);
  Bytes data = one + two;
  kzrw::ArchiveLayout layout;
  auto at2 = static_cast<std::uint32_t>(one.size());
  layout.offsets = {0xFFFFFFFF, at2, 0, at2};  // no model, then 2, 1 and 2 again
  EXPECT_EQ(harness::drawArchive(kzrw::archive(data, layout)), markers({"2", "1", "2"}));
}

TEST(DisplayPass, OnlyAllOnesMarksAnEntryWithoutAModel) {
  // With the base one past the first model, all ones would wrap round onto it; one less than
  // all ones, with the base two past it, is an ordinary offset that does.
  Bytes one = markerModel(1), two = markerModel(2);
  kzrw::ArchiveLayout layout;
  layout.offsets = {0xFFFFFFFF, static_cast<std::uint32_t>(one.size() - 1)};
  Bytes bytes = kzrw::archive(one + two, layout);
  const std::uint32_t first = 8 + 8 * 2;
  kzrw::put32(bytes, 4, first + 1);
  EXPECT_EQ(harness::drawArchive(bytes), markers({"2"}));
  kzrw::put32(bytes, 4, first + 2);
  kzrw::put32(bytes, 8, 0xFFFFFFFE);
  kzrw::put32(bytes, 16, static_cast<std::uint32_t>(one.size() - 2));
  EXPECT_EQ(harness::drawArchive(bytes), markers({"1", "2"}));
}

TEST(DisplayPass, ModelStartIsBasePlusOffsetModuloTwoToThe32) {
  // Base 0x20 with offset 0x100 puts the model at 0x120; offset 0xFF (an unsigned byte) at 0x11F.
  for (std::uint32_t offset : {0x100u, 0xFFu}) {
    Bytes bytes = kzrw::be32(1) + kzrw::be32(0x20) + kzrw::be32(offset) + kzrw::filler(4);
    bytes = bytes + kzrw::filler(0x20 + offset - bytes.size(), 0x98) + markerModel(7);
    EXPECT_EQ(harness::drawArchive(bytes), markers({"7"})) << std::hex << offset;
  }
  // 0xFFFFFFF0 + 0x28 wraps round to 0x18.
  Bytes bytes = kzrw::be32(1) + kzrw::be32(0xFFFFFFF0) + kzrw::be32(0x28) + kzrw::filler(4, 0x55);
  bytes = bytes + kzrw::filler(8, 0x55) + markerModel(8);
  EXPECT_EQ(harness::drawArchive(bytes), markers({"8"}));
}

// A model whose header holds the given counts, then `records` 32-byte header records, then
// `meshes` marker meshes drawing 1, 2, 3, ...
Bytes countedModel(std::int16_t headerRecordCount, std::int16_t a, std::int16_t b, int records,
                   int meshes) {
  Bytes out = kzrw::modelHeader(headerRecordCount, a, b) + kzrw::filler(32 * records, 0x98);
  for (int i = 1; i <= meshes; ++i) {
    kzrw::Vertex v;
    v.position[0] = static_cast<float>(i);
    out = out + kzrw::mesh(VF_POSITION,
                           kzrw::displayList({kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, {v})}));
  }
  return out;
}

TEST(DisplayPass, MeshCountIsHeaderRecordCountOrTheSumOfBothCounts) {
  struct Case {
    std::int16_t records, a, b;
    Calls expected;
  } cases[] = {
      {0, 2, 1, markers({"1", "2", "3"})},
      {3, 2, 1, markers({"1", "2", "3"})},  // 3 | 3: the records lie before the first mesh
      {3, 1, 1, markers({"1", "2", "3"})},  // 3 | 2 = 3
      {1, 2, 2, markers({"1", "2", "3", "4", "5"})},  // 1 | 4 = 5
      {0, -1, 3, markers({"1", "2"})},
      {0, 1, -2, markers({})},
      {0, 0, 0, markers({})},
      // The sum needs 17 bits: 32768 meshes, the six there and then the end of the file.
      {0, 0x7FFF, 1, markers({"1", "2", "3", "4", "5", "6"})},
      {0, -0x8000, -1, markers({})},  // -32769
  };
  for (const Case& c : cases) {
    Bytes bytes = kzrw::archive({countedModel(c.records, c.a, c.b, c.records, 6)});
    EXPECT_EQ(harness::drawArchive(bytes), c.expected)
        << c.records << " records, counts " << c.a << " and " << c.b;
  }
}

TEST(DisplayPass, MeshCountBytesCountUnsigned) {
  // A meshCountA of 00 80 walks 128 meshes.
  Bytes bytes = kzrw::archive({countedModel(0, 0x80, 0, 0, 130)});
  Calls calls = harness::drawArchive(bytes);
  ASSERT_EQ(calls.size(), 128u * 3 + 1);
  EXPECT_EQ(calls[calls.size() - 3], "glVertex3f(128, 0, 0)");
}

TEST(DisplayPass, FieldsNeverReadMayHoldAnything) {
  Bytes plain = kzrw::archive({countedModel(0, 1, 0, 0, 1)});
  Bytes noisy = plain;
  kzrw::put32(noisy, 12, 0x12345678);  // second word of the entry
  for (std::size_t i = 16; i < 16 + 0x40; ++i) {
    if (i < 16 + 0x18 || i >= 16 + 0x1E) noisy[i] = 0xFF;
  }
  for (std::size_t i = 16 + 0x40; i < 16 + 0x40 + 0x60; ++i) {
    std::size_t field = i - (16 + 0x40);
    if (field < 0x1C || (field >= 0x20 && field < 0x28) || field >= 0x30) noisy[i] = 0x98;
  }
  EXPECT_EQ(harness::drawArchive(noisy), harness::drawArchive(plain));
}

TEST(DisplayPass, OutOfFileOffsetsAreNotFollowed) {
  Bytes model = markerModel(5);
  kzrw::ArchiveLayout layout;
  // Past the end; header fields cut by the end; then a good one.
  layout.offsets = {0x7FFFFFF0, static_cast<std::uint32_t>(model.size() - 0x1D), 0};
  Bytes bytes = kzrw::archive(model, layout);
  EXPECT_EQ(harness::drawArchive(bytes), markers({"5"}));
  // A first mesh before the start of the file (negative header-record count) or past its end.
  for (std::int16_t records : {-100, 0x7FFF}) {
    Bytes bad = kzrw::archive({markerModel(5), markerModel(6)});
    kzrw::put16(bad, 24 + 0x18, static_cast<std::uint16_t>(records));
    EXPECT_EQ(harness::drawArchive(bad), markers({"6"})) << records;
  }
  // A model table that runs past the end of the file, cut inside an entry, ends there.
  Bytes table = kzrw::be32(0x7FFFFFFF) + kzrw::be32(0);
  for (int i = 0; i < 100; ++i) table = table + kzrw::be32(0xFFFFFFFF) + kzrw::be32(0);
  EXPECT_EQ(harness::drawArchive(table + kzrw::filler(3)), markers({}));
}

TEST(DisplayPass, FilesThatCannotBeReadDrawNothingAndTheNextPassTriesAgain) {
  std::string folder = harness::tempPath("folder");
  mkdir(folder.c_str(), 0700);
  std::string path = harness::tempPath("later.kzr");
  std::remove(path.c_str());  // absent at first, also when the test is repeated
  const std::vector<std::string> paths = {harness::tempPath("missing.kzr"), folder, "", path};
  for (const std::string& p : paths) EXPECT_EQ(harness::drawFile(p), markers({})) << p;
  for (std::size_t length : {0, 1, 7}) {
    kzrw::writeFile(path, kzrw::filler(length));
    EXPECT_EQ(harness::drawFile(path), markers({})) << length << " bytes";
  }
  kzrw::writeFile(path, kzrw::archive({markerModel(4)}));
  EXPECT_EQ(harness::drawFile(path), markers({"4"}));
}

// Runs `pass`; should it still be running after a few seconds, opens `fifo` for writing once,
// which frees an open for reading that waits for a writer. True if that was needed.
template <typename Pass>
bool neededAWriter(const std::string& fifo, Pass pass) {
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false, wrote = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (doneChanged.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) return;
    wrote = true;
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
  });
  pass();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  doneChanged.notify_one();
  watchdog.join();
  return wrote;
}

TEST(DisplayPass, AFifoWithoutWriterIsRefusedAtOnceAndTheNextPassTriesAgain) {
  std::string path = harness::tempPath("pipe.kzr");
  std::remove(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  Calls calls;
  EXPECT_FALSE(neededAWriter(path, [&] { calls = harness::drawFile(path); }))
      << "the pass waited for a writer";
  EXPECT_EQ(calls, markers({}));
  int error = 0;
  EXPECT_FALSE(neededAWriter(path, [&] {
    std::FILE* file = openArchiveFile(path.c_str());
    error = errno;
    EXPECT_EQ(file, nullptr);
  }));
  EXPECT_EQ(error, ENXIO);

  std::remove(path.c_str());
  kzrw::writeFile(path, kzrw::archive({markerModel(3)}));
  EXPECT_EQ(harness::drawFile(path), markers({"3"}));
}

}  // namespace

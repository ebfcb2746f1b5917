#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_writer.h"
#include "capture/capture.h"
#include "display_harness.h"
#include "hostile_archives.h"

namespace {

using kzrw::Bytes;
using kzrw::operator+;
using Calls = std::vector<std::string>;
using harness::BEGIN;
using harness::END;
using harness::FLUSH;

kzrw::Vertex at(float x, float y = 0) {
  kzrw::Vertex v;
  v.position[0] = x;
  v.position[1] = y;
  return v;
}

std::string vertex(const char* x, const char* y = "0") {
  return std::string("glVertex3f(") + x + ", " + y + ", 0)";
}

// An archive of one model whose meshes are given as raw bytes, walked as `meshCount` meshes.
Bytes oneModel(const Bytes& meshes, std::int16_t meshCount) {
  return kzrw::archive({kzrw::modelHeader(0, meshCount, 0) + meshes});
}

// A mesh that draws one one-vertex strip at x: shows where the walk took the next mesh to be.
Bytes markerMesh(float x) {
  return kzrw::mesh(VF_POSITION,
                    kzrw::displayList({kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, {at(x)})}));
}

TEST(MeshWalk, WalkedExampleFindsTheNextMeshAtM0xC0) {
  const std::uint32_t flags = VF_POSITION | VF_COLOR;  // 16-byte records
  Bytes list0 = Bytes{0x5A} + kzrw::strip(CMD_STRIP_FLOAT, flags, {at(1), at(2), at(3)});
  list0 = list0 + kzrw::filler(0x40 - list0.size());
  Bytes mesh = kzrw::meshHeader(flags, 0x40, 0x20) + list0 + kzrw::filler(0x20);
  ASSERT_EQ(mesh.size(), 0xC0u);
  Calls calls = harness::drawArchive(oneModel(mesh + markerMesh(9), 2));
  Calls expected = {BEGIN,       "glColor4ub(0xff, 0xff, 0xff, 0xff)",
                    vertex("1"), "glColor4ub(0xff, 0xff, 0xff, 0xff)",
                    vertex("2"), "glColor4ub(0xff, 0xff, 0xff, 0xff)",
                    vertex("3"), END,
                    BEGIN,       vertex("9"),
                    END,         FLUSH};
  EXPECT_EQ(calls, expected);
}

TEST(MeshWalk, ByteZeroOfAListIsNeverRead) {
  // 0x98 00 01 + record: the walk starts at the count's 0x00 and reads it as CMD_END.
  Bytes list0 = kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, {at(1)});
  Bytes mesh = kzrw::meshHeader(VF_POSITION, static_cast<std::int32_t>(list0.size()), 0) + list0;
  EXPECT_EQ(harness::drawArchive(oneModel(mesh + markerMesh(9), 2)),
            (Calls{BEGIN, vertex("9"), END, FLUSH}));
}

TEST(MeshWalk, SizeThirtyThreeListLeavesItsSecondStripToTheNextList) {
  Bytes strips = kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, {at(1)}) +
                 kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, {at(2)});
  ASSERT_EQ(strips.size(), 30u);
  Bytes list0 = Bytes{0} + strips + kzrw::filler(2);
  Bytes mesh = kzrw::meshHeader(VF_POSITION, 33, 0x20) + list0 + kzrw::filler(0x20);
  EXPECT_EQ(harness::drawArchive(oneModel(mesh, 1)),
            (Calls{BEGIN, vertex("1"), END, BEGIN, vertex("2"), END, FLUSH}));
}

TEST(MeshWalk, StripCounterBoundsTheWalkWhateverTheVertexCount) {
  // Sizes 2..33 allow one strip, 34..65 two; zero, one and negative sizes none.
  Bytes strips;
  for (int i = 1; i <= 3; ++i) strips = strips + kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, {});
  struct Case {
    std::int32_t size;
    int strips;
  } cases[] = {{0, 0},  {1, 0},  {2, 1},  {33, 1},        {34, 2},
               {65, 2}, {66, 3}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 3}};
  for (const Case& c : cases) {
    // The strips run on into bytes that end the walk as CMD_END, seeking far past the end.
    Bytes mesh = kzrw::meshHeader(VF_POSITION, c.size, 0) + Bytes{0} + strips + kzrw::filler(3);
    Calls calls = harness::drawArchive(oneModel(mesh, 1));
    Calls expected;
    for (int i = 0; i < c.strips; ++i) expected.insert(expected.end(), {BEGIN, END});
    expected.push_back(FLUSH);
    EXPECT_EQ(calls, expected) << "list size " << c.size;
  }
}

TEST(MeshWalk, ZeroAndNegativeVertexCountsGiveEmptyStrips) {
  // Count 0x8000 is negative: no records, the bytes after it are the next command.
  Bytes list0 =
      kzrw::displayList({kzrw::command(CMD_STRIP_SHORT, 0), kzrw::command(CMD_STRIP_FLOAT, 0x8000),
                         kzrw::strip(CMD_STRIP_SHORT, VF_POSITION, {at(4)})});
  Bytes mesh = kzrw::mesh(VF_POSITION, list0);
  EXPECT_EQ(harness::drawArchive(oneModel(mesh, 1)),
            (Calls{BEGIN, END, BEGIN, END, BEGIN, vertex("4"), END, FLUSH}));
}

TEST(MeshWalk, UnknownCommandsTakeThreeBytesAndDoNotCount) {
  Bytes unknown = kzrw::command(0x90, 0x9898) + kzrw::command(0x01, 0) + kzrw::command(0xFF, 0);
  Bytes list0 = kzrw::displayList({unknown, kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, {at(1)})});
  // List 0 of size 2 allows one strip, which the unknown commands before it must not use up.
  // List 1's walk then starts at the CMD_END 1 + 9 + 15 bytes in; its size puts the next mesh
  // right after list 0's bytes.
  std::int32_t size1 = static_cast<std::int32_t>(list0.size()) + 1 - 25;
  Bytes mesh = kzrw::meshHeader(VF_POSITION, 2, size1) + list0;
  EXPECT_EQ(harness::drawArchive(oneModel(mesh + markerMesh(9), 2)),
            (Calls{BEGIN, vertex("1"), END, BEGIN, vertex("9"), END, FLUSH}));
}

TEST(MeshWalk, EndSeeksToWalkStartPlusSizeEvenBackwards) {
  // List 0 (size 4) runs on into list 1 through an unknown command (list 1's bytes 0 to 2) and
  // ends at its byte 3; the seek back puts list 1's walk at its byte 1, an empty float strip.
  Bytes list0 = Bytes{0} + kzrw::command(0x90, 0);
  Bytes list1 = Bytes{0x90, 0x98, 0x00, 0x00, 0x00, 0x00, 0x00} + kzrw::filler(27);
  Bytes mesh =
      kzrw::meshHeader(VF_POSITION, 4, static_cast<std::int32_t>(list1.size())) + list0 + list1;
  EXPECT_EQ(harness::drawArchive(oneModel(mesh + markerMesh(9), 2)),
            (Calls{BEGIN, END, BEGIN, vertex("9"), END, FLUSH}));
}

TEST(MeshWalk, AListFilledByItsStripsReadsTheByteAfterIt) {
  // Two four-vertex strips fill list 0 (103 bytes), whose counter allows a third: list 1's byte 0
  // is read as the next command, a CMD_END that seeks to list 1's byte 1, where its walk begins.
  Bytes list0 = Bytes{0} + kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, {at(1), at(1), at(1), at(1)}) +
                kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, {at(2), at(2), at(2), at(2)});
  Bytes list1 = kzrw::displayList({kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, {at(3)})});
  Calls calls = harness::drawArchive(oneModel(kzrw::mesh(VF_POSITION, list0, list1), 1));
  Calls expected = {BEGIN};
  for (int i = 0; i < 4; ++i) expected.push_back(vertex("1"));
  expected.insert(expected.end(), {END, BEGIN});
  for (int i = 0; i < 4; ++i) expected.push_back(vertex("2"));
  expected.insert(expected.end(), {END, BEGIN, vertex("3"), END, FLUSH});
  EXPECT_EQ(calls, expected);
}

TEST(MeshWalk, EmptyListsPutTheNextMeshRightAfterTheHeader) {
  for (std::int32_t size1 : {0, 1}) {
    Bytes mesh = kzrw::meshHeader(VF_POSITION, 0, size1);
    EXPECT_EQ(harness::drawArchive(oneModel(mesh + markerMesh(9), 2)),
              (Calls{BEGIN, vertex("9"), END, FLUSH}))
        << "list 1 of size " << size1;
  }
}

TEST(MeshWalk, AListOfSizeOneIsNeitherWalkedNorPassed) {
  // List 0 of size 1: list 1's walk starts at list 1's byte 0, so its CMD_END lands one byte
  // short and the next mesh begins on list 1's last byte. (Size 34 lets the counter reach the
  // CMD_END after the strip.)
  Bytes list1 =
      kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, {at(1)}) + kzrw::endCommand() + kzrw::filler(15);
  Bytes mesh = kzrw::meshHeader(VF_POSITION, 1, 34) + Bytes{0x98} + list1;
  EXPECT_EQ(harness::drawArchive(oneModel(mesh + markerMesh(9), 2)),
            (Calls{BEGIN, vertex("1"), END, BEGIN, vertex("9"), END, FLUSH}));
  // List 1 of size 1: the next mesh begins at that list's one byte.
  Bytes list0 = kzrw::displayList({});
  Bytes shared = kzrw::meshHeader(VF_POSITION, static_cast<std::int32_t>(list0.size()), 1) + list0;
  EXPECT_EQ(harness::drawArchive(oneModel(shared + markerMesh(9), 2)),
            (Calls{BEGIN, vertex("9"), END, FLUSH}));
}

// Every prefix of a valid archive: no crash, every strip closed, and what is drawn is what the
// whole archive draws up to the cut.
TEST(MeshWalk, EveryTruncationDrawsAPrefixAndClosesItsStrips) {
  kzrw::Vertex v = at(1, 2);
  std::vector<kzrw::Vertex> three = {v, at(3, 4), at(5, 6)};
  Bytes list = kzrw::displayList(
      {kzrw::strip(CMD_STRIP_FLOAT, VF_ALL, three), kzrw::strip(CMD_STRIP_SHORT, VF_ALL, three)});
  Bytes bytes = kzrw::archive(
      {kzrw::model({kzrw::mesh(VF_ALL, list, list), kzrw::mesh(VF_POSITION | VF_COLOR, list)})});
  Calls full = harness::drawArchive(bytes);
  ASSERT_GT(full.size(), 20u);
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    Calls cut =
        harness::drawArchive(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(length)));
    EXPECT_EQ(capture::state().nestingFaults, 0) << length;
    EXPECT_EQ(capture::state().openStrips, 0) << length;
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut.back(), FLUSH);
    cut.pop_back();
    if (!cut.empty() && cut.back() == END &&
        (cut.size() > full.size() || full[cut.size() - 1] != END)) {
      cut.pop_back();  // the strip cut short is still closed
    }
    ASSERT_LE(cut.size(), full.size()) << length;
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), full.begin())) << "cut at " << length;
  }
}

TEST(MeshWalk, ACmdEndFarPastItsListMakesEveryMeshWalkTheRestAgain) {
  // Each list's strip runs on to one CMD_END near the end of the file, which seeks back to just
  // after the list: mesh i draws the strips of all the meshes after it again, for every entry.
  kzrw::RewalkArchive hostile = kzrw::rewalkArchive(1024);
  ASSERT_EQ(hostile.bytes.size(), 1024u);
  std::int64_t walkedBefore = capture::streamBytes();
  Calls calls = harness::drawArchive(hostile.bytes);
  EXPECT_EQ(capture::streamBytes() - walkedBefore, hostile.bytesWalkedPerPass);
  ASSERT_FALSE(calls.empty());
  calls.pop_back();  // glFlush
  auto vertices = std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
    return call.rfind("glVertex3f(", 0) == 0;
  });
  EXPECT_EQ(vertices, hostile.verticesPerPass);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), BEGIN), 2 * hostile.meshes * hostile.entries);
  // Dozens of entries, each drawing the same calls.
  ASSERT_GT(hostile.entries, 10);
  ASSERT_EQ(calls.size() % static_cast<std::size_t>(hostile.entries), 0u);
  std::size_t perEntry = calls.size() / static_cast<std::size_t>(hostile.entries);
  EXPECT_TRUE(std::equal(calls.begin() + static_cast<std::ptrdiff_t>(perEntry), calls.end(),
                         calls.begin()));
}

}  // namespace

/*
 * Feeds single vertex records to the decoder through temporary streams and compares the recorded
 * GL calls, and where it matters the bytes taken, with worked values. The tests build their bytes
 * by hand or with kzrw::vertexRecord and pass them to emit, which returns both results. The call
 * list and archiveStreamEnded outlive one record, so every decode has to go through emit, which
 * resets them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_stream.h"
#include "archive/walk.h"
#include "archive_writer.h"
#include "capture/text_form.h"
#include "display_harness.h"

namespace {

using kzrw::Bytes;
using kzrw::operator+;

struct Emitted {
  std::vector<std::string> calls;
  // Stream position after the decode, counted from 0, so it equals the bytes taken from the
  // record.
  long consumed;
};

// One record decoded from a real stream holding `bytes`.
Emitted emit(const Bytes& bytes, std::uint32_t flags, int command) {
  std::FILE* stream = std::tmpfile();
  // An empty vector may hand out a null pointer, which fwrite need not accept; the stream then
  // simply ends at its first read.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
  // C requires a reposition between writing and reading the same stream, and the decode has to
  // start at byte 0.
  std::rewind(stream);
  harness::clearCalls();
  archiveStreamEnded = false;
  emitVertexRecord(stream, flags, command);
  long consumed = std::ftell(stream);
  std::fclose(stream);
  // Cleared again because a record cut short must not leave the flag set for whatever runs next in
  // this process.
  archiveStreamEnded = false;
  return {harness::calls(), consumed};
}

Bytes hex(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(VertexRecord, WorkedComponentValues) {
  struct Case {
    int command;
    Bytes component;
    const char* x;
  } cases[] = {
      {CMD_STRIP_FLOAT, hex({0x3F, 0x80, 0x00, 0x00}), "1"},
      {CMD_STRIP_FLOAT, hex({0xC0, 0x00, 0x00, 0x00}), "-2"},
      {CMD_STRIP_SHORT, hex({0x00, 0x00, 0xFF, 0xFE}), "-2"},
      {CMD_STRIP_SHORT, hex({0x12, 0x34, 0x00, 0x05}), "5"},  // bytes 0 and 1 have no influence
      {CMD_STRIP_SHORT, hex({0x00, 0x00, 0x80, 0x00}), "-32768"},
      {CMD_STRIP_SHORT, hex({0xFF, 0xFF, 0x7F, 0xFF}), "32767"},
  };
  for (const Case& c : cases) {
    // The component under test is x; the eight filler bytes complete y and z, giving the 12 bytes
    // of a position.
    Bytes record = c.component + kzrw::filler(8);
    Emitted e = emit(record, VF_POSITION, c.command);
    EXPECT_EQ(e.calls, (std::vector<std::string>{std::string("glVertex3f(") + c.x + ", 0, 0)"}));
  }
}

TEST(VertexRecord, PositionOnlyRecordsInBothEncodings) {
  // The thirteenth byte, 0x77, lies past the record: a count of 12 shows it was left unread.
  Emitted f = emit(hex({0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0xC0, 0x40, 0, 0, 0x77}), VF_POSITION,
                   CMD_STRIP_FLOAT);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"glVertex3f(1, 2, -3)"}));
  EXPECT_EQ(f.consumed, 12);
  // Shorts also take four bytes per component, of which the last two count: 7F 7F 80 00 gives
  // 0x8000, that is -32768.
  Emitted s = emit(hex({0, 0, 0, 5, 0, 0, 0xFF, 0xFE, 0x7F, 0x7F, 0x80, 0x00, 0x77}), VF_POSITION,
                   CMD_STRIP_SHORT);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"glVertex3f(5, -2, -32768)"}));
  EXPECT_EQ(s.consumed, 12);
}

TEST(VertexRecord, FloatBitsReachGlUnchanged) {
  struct Case {
    std::uint32_t bits;
    const char* text;
  } cases[] = {
      {0x7F800000, "inf"},
      {0xFF800000, "-inf"},
      {0x7FC00000, "nan:0x7fc00000"},
      {0xFFC00001, "nan:0xffc00001"},
      {0x7F800001, "nan:0x7f800001"},  // a signalling NaN must not be quietened
      {0x80000000, "-0"},
      {0x00000001, "1e-45"},
      {0x807FFFFF, "-1.1754942e-38"},
      // Powers of two whose shortest decimal, rounded to as many digits, would not read back.
      {0x6B000000, "1.54742505e+26"},
      {0x0F800000, "1.26217745e-29"},
      {0x4CBEBC20, "100000000"},  // a whole number is written out below 1e9
      {0x4E6E6B28, "1e+09"},
  };
  for (const Case& c : cases) {
    // The text form is checked by itself first, so a failure below points at the decoding.
    EXPECT_EQ(capture::formatFloat(bitsToFloat(c.bits)), c.text);
    Bytes record = kzrw::be32(c.bits) + kzrw::be32(c.bits) + kzrw::be32(c.bits);
    std::string t = c.text;
    EXPECT_EQ(emit(record, VF_POSITION, CMD_STRIP_FLOAT).calls,
              (std::vector<std::string>{"glVertex3f(" + t + ", " + t + ", " + t + ")"}));
  }
}

TEST(VertexRecord, FlagsDecideLengthAndCalls) {
  const std::uint32_t all = VF_ALL;
  struct Case {
    std::uint32_t flags;
    long length;
    std::vector<std::string> calls;
  } cases[] = {
      {0, 0, {}},
      {VF_MATRIX_INDEX, 1, {}},
      {0x2 | 0x1000 | 0x10000 | 0x80000000u, 0, {}},  // bits outside the table take no room
      {VF_TEXCOORD1 | VF_TEXCOORD2 | VF_BLOCK24, 40, {}},
      {VF_COLOR, 4, {"glColor4ub(0x11, 0x22, 0x33, 0x44)"}},
      {VF_NORMAL | VF_TEXCOORD0, 20, {"glNormal3f(100, -1, 0)", "glTexCoord2f(100, 7)"}},
      {all,
       77,
       {"glNormal3f(100, -1, 0)", "glColor4ub(0x11, 0x22, 0x33, 0x44)", "glTexCoord2f(100, 7)",
        "glVertex3f(1, 2, -3)"}},
      {all | 0xFFFFFFFFu, 77, {}},  // set below: same as all eight
  };
  // Tied to the row order above: a row inserted before the last two shifts these indices.
  cases[7].calls = cases[6].calls;
  kzrw::Vertex v;
  v.position[0] = 1, v.position[1] = 2, v.position[2] = -3;
  v.normal[0] = 100, v.normal[1] = -1, v.normal[2] = 0;  // short normals are not scaled
  v.color[0] = 0x11, v.color[1] = 0x22, v.color[2] = 0x33, v.color[3] = 0x44;
  v.texCoord[0] = 100, v.texCoord[1] = 7;
  // One length column serves both commands, since a position takes 12 bytes in either encoding;
  // all eight fields add up to 1 + 4 + 20 + 40 + 12 = 77.
  for (int command : {CMD_STRIP_FLOAT, CMD_STRIP_SHORT}) {
    for (const Case& c : cases) {
      Bytes record = kzrw::vertexRecord(c.flags, command, v);
      ASSERT_EQ(static_cast<long>(record.size()), c.length) << std::hex << c.flags;
      // The trailing 0xEE bytes let an overlong read show up in consumed instead of stopping at
      // the end of the stream.
      Emitted e = emit(record + kzrw::filler(16, 0xEE), c.flags, command);
      EXPECT_EQ(e.calls, c.calls) << std::hex << c.flags << " command " << command;
      EXPECT_EQ(e.consumed, c.length) << std::hex << c.flags;
    }
  }
}

TEST(VertexRecord, ARecordCutShortEmitsNoVertexAndNoPartialField) {
  kzrw::Vertex v;
  v.position[0] = 9;
  Bytes record = kzrw::vertexRecord(VF_ALL, CMD_STRIP_FLOAT, v);
  // The whole record is left out on purpose: at 76 of 77 bytes there are still three calls, and
  // the vertex must not appear.
  for (std::size_t length = 0; length < record.size(); ++length) {
    Bytes cut(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(length));
    std::vector<std::string> calls = emit(cut, VF_ALL, CMD_STRIP_FLOAT).calls;
    // Fields complete within the cut still count: normal ends at 25, colour 29, texcoord 37.
    std::size_t expected = (length >= 25) + (length >= 29) + (length >= 37);
    EXPECT_EQ(calls.size(), expected) << "cut at " << length;
    // Searching with rfind from position 0 tests only whether the call starts with that name.
    for (const std::string& call : calls) EXPECT_EQ(call.rfind("glVertex3f", 0), std::string::npos);
  }
}

}  // namespace

// The capture as its consumers rely on it: GL's current attributes carried as GL carries them,
// the walk's context on every strip, the nesting check, exact bits through the pass log, and
// every call handed on unchanged to a real GL.
#include "capture/capture.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_writer.h"
#include "capture/gl_forward.h"
#include "capture/pass_log.h"
#include "capture/text_form.h"
#include "display_harness.h"

namespace {

using kzrw::Bytes;
using kzrw::operator+;

kzrw::Vertex vertexAt(float x, std::uint8_t red = 0xFF, std::uint8_t alpha = 0xFF) {
  kzrw::Vertex v;
  v.position[0] = x;
  v.color[0] = red;
  v.color[3] = alpha;
  return v;
}

Bytes oneStripModel(int command, std::uint32_t flags, std::vector<kzrw::Vertex> vertices) {
  return kzrw::model(
      {kzrw::mesh(flags, kzrw::displayList({kzrw::strip(command, flags, vertices)}))});
}

// What each drawn vertex saw: its x, the colour it is drawn with, and the walk's context.
struct Seen {
  float x;
  std::uint8_t red, alpha;
  std::int32_t entry;
  std::uint32_t modelStart;
  int command;
  bool operator==(const Seen& o) const {
    return x == o.x && red == o.red && alpha == o.alpha && entry == o.entry &&
           modelStart == o.modelStart && command == o.command;
  }
};

class VertexWatch : public capture::Consumer {
 public:
  void onCall(const capture::Call& call) override {
    if (call.op != capture::Op::Vertex) return;
    const capture::State& s = capture::state();
    seen.push_back({call.real(0), s.attributes.color[0], s.attributes.color[3], s.walk.entry,
                    s.walk.modelStart, s.walk.stripCommand});
  }
  void onModelEntry() override { entries.push_back(capture::state().walk.entry); }
  std::vector<Seen> seen;
  std::vector<std::int32_t> entries;
};

std::vector<Seen> drawWatched(const Bytes& bytes, VertexWatch& watch) {
  capture::Attach attached(watch);
  harness::drawArchive(bytes);
  return watch.seen;
}

TEST(Capture, VerticesSeeTheirEntryModelStartEncodingAndCarriedColour) {
  capture::resetState();
  Bytes coloured =
      oneStripModel(CMD_STRIP_FLOAT, VF_POSITION | VF_COLOR, {vertexAt(1, 0x10, 0x40)});
  Bytes plain = oneStripModel(CMD_STRIP_SHORT, VF_POSITION, {vertexAt(2)});
  kzrw::ArchiveLayout layout;
  auto plainAt = static_cast<std::uint32_t>(coloured.size());
  layout.offsets = {plainAt, 0xFFFFFFFF, 0, plainAt};
  Bytes bytes = kzrw::archive(coloured + plain, layout);
  const std::uint32_t base = 8 + 8 * 4;

  VertexWatch first;
  // GL's initial white before any record sets a colour; then the colour of the last record,
  // carried into the plain model; the "no model" entry is never noted.
  std::vector<Seen> expected = {
      {2, 0xFF, 0xFF, 0, base + plainAt, CMD_STRIP_SHORT},
      {1, 0x10, 0x40, 2, base, CMD_STRIP_FLOAT},
      {2, 0x10, 0x40, 3, base + plainAt, CMD_STRIP_SHORT},
  };
  EXPECT_EQ(drawWatched(bytes, first), expected);
  EXPECT_EQ(first.entries, (std::vector<std::int32_t>{0, 2, 3}));

  // The next pass starts with the colour the last one left.
  VertexWatch second;
  EXPECT_EQ(drawWatched(bytes, second).front().red, 0x10);
  EXPECT_GT(capture::streamBytes(), 0);
}

TEST(Capture, CountsStripsThatDoNotNest) {
  capture::resetState();
  glBegin(GL_TRIANGLE_STRIP);
  glBegin(GL_TRIANGLE_STRIP);  // inside a strip
  glEnd();                     // closes two at once
  glEnd();                     // closes none
  EXPECT_EQ(capture::state().nestingFaults, 3);
  EXPECT_EQ(capture::state().openStrips, 0);
  capture::resetState();
  EXPECT_EQ(capture::state().nestingFaults, 0);
}

float floatOfBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(Capture, PassLogKeepsThePassCallsBitForBit) {
  capture::PassRecorder recorder;
  {
    capture::Attach attached(recorder);
    glClear(GL_COLOR_BUFFER_BIT);  // not part of a pass: not logged
    glBegin(GL_TRIANGLE_STRIP);
    glColor4ub(1, 2, 3, 4);
    glNormal3f(floatOfBits(0x7FC00123), -0.0f, floatOfBits(1));
    glTexCoord2f(0.5f, -2);
    glVertex3f(1, 2, 3);
    glEnd();
    glFlush();
  }
  std::string path = harness::tempPath("pass.log");
  EXPECT_FALSE(capture::writePassLog(path, recorder.log()));
  capture::LogRead read = capture::readPassLog(path);
  EXPECT_FALSE(read.failure);
  const capture::PassLog& back = read.log;
  ASSERT_EQ(back.size(), 7u);
  EXPECT_EQ(back[0].op, capture::Op::Begin);
  EXPECT_EQ(back[1].word[0], 0x04030201u);
  EXPECT_EQ(back[2].word[0], 0x7FC00123u);
  EXPECT_EQ(back[2].word[1], 0x80000000u);
  EXPECT_EQ(back[2].word[2], 1u);
  EXPECT_EQ(back[6].op, capture::Op::Flush);
  std::string missing = harness::tempPath("missing.log");
  capture::LogRead none = capture::readPassLog(missing);
  ASSERT_TRUE(none.failure);
  EXPECT_EQ(none.failure->reason, "cannot read " + missing);
  EXPECT_TRUE(none.log.empty());
  EXPECT_EQ(capture::writePassLog(harness::tempPath("no-folder/pass.log"), back)->reason,
            "cannot write " + harness::tempPath("no-folder/pass.log"));
}

// A "real GL" whose functions write the text of the call they received.
std::vector<std::string> received;
void fakeClear(GLbitfield mask) { received.push_back("clear " + std::to_string(mask)); }
void fakeOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
  received.push_back("ortho " + capture::formatFloat(l) + " " + capture::formatFloat(r) + " " +
                     capture::formatFloat(b) + " " + capture::formatFloat(t) + " " +
                     capture::formatFloat(n) + " " + capture::formatFloat(f));
}
void fakeColor(GLubyte r, GLubyte g, GLubyte b, GLubyte a) {
  received.push_back("color " + std::to_string(r) + " " + std::to_string(g) + " " +
                     std::to_string(b) + " " + std::to_string(a));
}
void fakeVertex(GLfloat x, GLfloat y, GLfloat z) {
  received.push_back("vertex " + capture::formatFloat(x) + " " + capture::formatFloat(y) + " " +
                     capture::formatFloat(z));
}
void fakeRotate(GLfloat a, GLfloat x, GLfloat y, GLfloat z) {
  received.push_back("rotate " + capture::formatFloat(a) + " " + capture::formatFloat(x) + " " +
                     capture::formatFloat(y) + " " + capture::formatFloat(z));
}
void fakeOther() { received.push_back("other"); }

void* fakeResolve(const char* name) {
  std::string n = name;
  if (n == "glClear") return reinterpret_cast<void*>(&fakeClear);
  if (n == "glOrtho") return reinterpret_cast<void*>(&fakeOrtho);
  if (n == "glColor4ub") return reinterpret_cast<void*>(&fakeColor);
  if (n == "glVertex3f") return reinterpret_cast<void*>(&fakeVertex);
  if (n == "glRotatef") return reinterpret_cast<void*>(&fakeRotate);
  return reinterpret_cast<void*>(&fakeOther);
}

TEST(Capture, ForwardsEveryGlCallWithItsExactArguments) {
  received.clear();
  {
    capture::GlForward forward(fakeResolve);
    capture::Attach attached(forward);
    glOrtho(-128, 128, -128, 128, -256, 256.5);
    glRotatef(-15, 1, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor4ub(0x10, 0x80, 0xF0, 0x40);
    glVertex3f(floatOfBits(0x7FC00123), -0.0f, 1e-45f);
  }
  EXPECT_EQ(received, (std::vector<std::string>{
                          "ortho -128 128 -128 128 -256 256.5", "rotate -15 1 0 0", "clear 16384",
                          "color 16 128 240 64", "vertex nan:0x7fc00123 -0 1e-45"}));
  EXPECT_EQ(capture::GlForward(fakeResolve).missing(), nullptr);
  EXPECT_STREQ(capture::GlForward([](const char*) -> void* { return nullptr; }).missing(),
               "glClearColor");
}

// glOrtho's doubles in the same text form as the floats: the shortest decimal that reads back.
TEST(Capture, DoublesReadBackFromTheirText) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {-128, "-128"},  // the view's box
      {0.1, "0.1"},
      {-0.0, "-0"},
      {1e-5, "1e-05"},                         // below 1e-4: an exponent
      {0.0001, "0.0001"},                      // from 1e-4: none
      {123456789012345.0, "123456789012345"},  // whole, below 1e15: written out
      {1e15, "1e+15"},
      {0x1p-1017, "7.1202363472230444e-307"},  // a power of two: one digit more
  };
  for (const Case& c : cases) EXPECT_EQ(capture::formatFloat(c.value), c.text) << c.text;
  double nan;
  std::uint64_t bits = 0x7FF8000000000001u;
  std::memcpy(&nan, &bits, sizeof nan);
  EXPECT_EQ(capture::formatFloat(nan), "nan:0x7ff8000000000001");
}

}  // namespace

// The capture: a link-time stand-in for exactly the GL and GLUT functions the viewer calls. A
// program that links it instead of libGL and libglut runs the viewer's own code (the display
// pass, the keys, start-up) and sees every call as a typed value with its arguments' exact bits,
// together with what GL itself would hold: the current colour, normal and texture coordinate,
// and whether strips nest. The walk's notes (archive/walk_notes.h) add what the calls do not
// carry: the model-table entry being drawn and the encoding of each strip.
//
// Consumers attach to the capture and see each call as it is made; nothing is kept unless a
// consumer keeps it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace capture {

enum class Op : std::uint8_t {
  // GL, start-up
  ClearColor,    // word[0..3]: red, green, blue, alpha (float bits)
  MatrixMode,    // word[0]: mode
  LoadIdentity,  //
  Ortho,         // wide[0..5]: left, right, bottom, top, near, far (double bits)
  Enable,        // word[0]: capability
  BlendFunc,     // word[0], word[1]: source and destination factors
  // GL, keys
  Clear,      // word[0]: mask
  Rotate,     // word[0..3]: angle, x, y, z (float bits)
  Translate,  // word[0..2]: x, y, z (float bits)
  Scale,      // word[0..2]: x, y, z (float bits)
  // GL, the display pass
  Begin,     // word[0]: mode
  End,       //
  Vertex,    // word[0..2]: x, y, z (float bits)
  Normal,    // word[0..2]: x, y, z (float bits)
  Color,     // word[0..3]: red, green, blue, alpha (one byte each)
  TexCoord,  // word[0..1]: s, t (float bits)
  Flush,     //
  // GLUT
  GlutInit,                // argc, argv
  GlutInitDisplayMode,     // word[0]: mode
  GlutInitWindowSize,      // word[0], word[1]: width, height
  GlutInitWindowPosition,  // word[0], word[1]: x, y (as int bits)
  GlutCreateWindow,        // text: title
  GlutDisplayFunc,         //
  GlutKeyboardFunc,        //
  GlutSpecialFunc,         //
  GlutMainLoop,            //
  GlutPostRedisplay,       //
};

// One call and its arguments' exact bits; which fields an operation uses is listed at Op.
struct Call {
  Op op = Op::Flush;
  std::uint32_t word[4] = {0, 0, 0, 0};
  std::uint64_t wide[6] = {0, 0, 0, 0, 0, 0};
  const char* text = nullptr;
  int argc = 0;
  char** argv = nullptr;

  float real(int i) const;  // word[i] as the float of those bits
  double wideReal(int i) const;
};

// OpenGL's current vertex attributes: its initial values until a call sets them, then carried
// over between records, strips, meshes and passes, as GL carries them.
struct Attributes {
  float normal[3] = {0, 0, 1};
  std::uint8_t color[4] = {255, 255, 255, 255};
  float texCoord[2] = {0, 0};
};

// Where the walk is, from its own notes.
struct WalkContext {
  std::int32_t entry = -1;        // model-table entry being drawn; -1 before the first of a pass
  std::uint32_t modelStart = 0;   // its model's offset in the file
  int stripCommand = 0;           // command byte of the strip open or last opened (0x98, 0x99)
  std::uint32_t vertexFlags = 0;  // VertexFlags of that strip's mesh
};

// What the capture holds besides the calls.
struct State {
  Attributes attributes;
  WalkContext walk;
  int openStrips = 0;     // glBegin without its glEnd yet
  int nestingFaults = 0;  // a glBegin while one is open, or a glEnd without one
  // The display callback the code registered, so a program can play the event loop.
  void (*display)() = nullptr;
};

const State& state();
// Bytes the walk has read from the archive stream, all passes since the last resetState().
std::int64_t streamBytes();
// Back to GL's initial attributes, no open strip, no fault, no context; the callback is kept.
void resetState();

// Calls `passed` once, as soon as the walk has read more than `bytes` further bytes from the
// stream; for a tool that needs to know only whether a pass walks that far, and can stop there.
void watchWalk(std::int64_t bytes, void (*passed)());

// Runs in place of the event loop when glutMainLoop is called (which then returns).
void setMainLoop(std::function<void()> loop);

// Sees every call, after the call has taken effect on state(): a glVertex3f sees the
// attributes it is drawn with, a glBegin the strip's command in state().walk.
class Consumer {
 public:
  virtual ~Consumer() = default;
  virtual void onCall(const Call& call) = 0;
  // A model-table entry is about to be drawn (state().walk already names it).
  virtual void onModelEntry() {}
};

// Attaches a consumer for its own lifetime; consumers see calls in the order they attached.
class Attach {
 public:
  explicit Attach(Consumer& consumer);
  ~Attach();
  Attach(const Attach&) = delete;
  Attach& operator=(const Attach&) = delete;

 private:
  Consumer& consumer_;
};

}  // namespace capture

/*
 * Turns GL and GLUT calls into Call values that are handed to each attached consumer straight
 * away; nothing is drawn. Calls that change the vertex attributes, the strip nesting or the
 * display callback, and the walk's notes on entries and strips, update one shared state before
 * consumers are told, so a consumer reading state() inside onCall finds it up to date. The walk's
 * bytes take a separate path, through a countdown that serves both as the byte counter and as the
 * trigger of a watch.
 */
#include "capture/capture.h"

#include <GL/freeglut.h>

#include <algorithm>

#include "archive/walk_notes.h"
#include "capture/bits.h"

namespace capture {

namespace {

State current;

// Function-local, so that a program setting it during static initialisation finds it built.
std::function<void()>& mainLoop() {
  static std::function<void()> loop;
  return loop;
}

// Likewise for a consumer attached during static initialisation.
std::vector<Consumer*>& consumers() {
  static std::vector<Consumer*> attached;
  return attached;
}

// Loops over the live list, so onCall must not attach or detach a consumer: a push or erase would
// invalidate the loop's iterators.
void deliver(const Call& call) {
  for (Consumer* consumer : consumers()) consumer->onCall(call);
}

// Copies without a bounds check, so at most four values may be passed; words not given stay zero
// from Call's initialisers.
void words(Op op, std::initializer_list<std::uint32_t> values) {
  Call call;
  call.op = op;
  std::copy(values.begin(), values.end(), call.word);
  deliver(call);
}

void floats(Op op, std::initializer_list<float> values) {
  Call call;
  call.op = op;
  std::transform(values.begin(), values.end(), call.word,
                 [](float v) { return sameBits<std::uint32_t>(v); });
  deliver(call);
}

}  // namespace

float Call::real(int i) const { return sameBits<float>(word[i]); }

double Call::wideReal(int i) const { return sameBits<double>(wide[i]); }

namespace {

// The walk's bytes are counted down, not up: one decrement and one branch per byte, inlined into
// the walk at link time, is all a byte costs. streamBytes() works the count out when asked.
std::int64_t bytesLeft = INT64_MAX;      // until the watch is due (or, unwatched, never)
std::int64_t countdownFrom = INT64_MAX;  // what bytesLeft started from
std::int64_t bytesBeforeCountdown = 0;   // counted before that
void (*watchedWalkPassed)() = nullptr;

// Earlier total plus what this countdown has used: after watchWalk(10) on a fresh counter, the
// eleventh byte leaves bytesLeft at -1, giving 0 + (10 + 1) = 11.
std::int64_t countedBytes() { return bytesBeforeCountdown + (countdownFrom - bytesLeft); }

void startCountdown(std::int64_t bytes) {
  // The total must be banked first, because countedBytes still needs the old countdown's two
  // values.
  bytesBeforeCountdown = countedBytes();
  countdownFrom = bytesLeft = bytes;
}

// Out of line and cold, so that the walk keeps only the decrement and the branch.
[[gnu::noinline, gnu::cold]] void walkCountdownEnded() {
  // Restarting first keeps the total and puts bytesLeft back above zero, even if the callback
  // never returns here.
  startCountdown(INT64_MAX);
  void (*passed)() = watchedWalkPassed;
  // Cleared before the call, so the callback can arm a new watch without losing it.
  watchedWalkPassed = nullptr;
  if (passed != nullptr) passed();
}

}  // namespace

const State& state() { return current; }

std::int64_t streamBytes() { return countedBytes(); }

void resetState() {
  State fresh;
  fresh.display = current.display;
  current = fresh;
  // Cancels the part of the running countdown already used, so the total reads zero while a
  // pending watch keeps its remaining bytes: 30 used of 100 stores -30, and -30 + 30 = 0.
  bytesBeforeCountdown = -(countdownFrom - bytesLeft);
}

void watchWalk(std::int64_t bytes, void (*passed)()) {
  startCountdown(bytes);
  watchedWalkPassed = passed;
}

void setMainLoop(std::function<void()> loop) { mainLoop() = std::move(loop); }

Attach::Attach(Consumer& consumer) : consumer_(consumer) { consumers().push_back(&consumer); }

Attach::~Attach() {
  std::vector<Consumer*>& all = consumers();
  // Removal is by address and takes every match, so a consumer attached twice is gone once the
  // first Attach is destroyed.
  all.erase(std::remove(all.begin(), all.end(), &consumer_), all.end());
}

}  // namespace capture

using capture::current;
using capture::Op;

void noteModelEntry(std::int32_t entry, std::uint32_t modelStart) {
  current.walk.entry = entry;
  current.walk.modelStart = modelStart;
  for (capture::Consumer* consumer : capture::consumers()) consumer->onModelEntry();
}

void noteStripCommand(int command, std::uint32_t vertexFlags) {
  current.walk.stripCommand = command;
  current.walk.vertexFlags = vertexFlags;
}

void noteStreamByte() {
  if (--capture::bytesLeft < 0) capture::walkCountdownEnded();
}

extern "C" {

void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
  capture::floats(Op::ClearColor, {r, g, b, a});
}
void glMatrixMode(GLenum mode) { capture::words(Op::MatrixMode, {mode}); }
void glLoadIdentity() { capture::words(Op::LoadIdentity, {}); }
void glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
  capture::Call call;
  call.op = Op::Ortho;
  const double values[6] = {l, r, b, t, n, f};
  for (int i = 0; i < 6; ++i) call.wide[i] = capture::sameBits<std::uint64_t>(values[i]);
  capture::deliver(call);
}
void glEnable(GLenum cap) { capture::words(Op::Enable, {cap}); }
void glBlendFunc(GLenum s, GLenum d) { capture::words(Op::BlendFunc, {s, d}); }
void glClear(GLbitfield mask) { capture::words(Op::Clear, {mask}); }
void glRotatef(GLfloat a, GLfloat x, GLfloat y, GLfloat z) {
  capture::floats(Op::Rotate, {a, x, y, z});
}
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) { capture::floats(Op::Translate, {x, y, z}); }
void glScalef(GLfloat x, GLfloat y, GLfloat z) { capture::floats(Op::Scale, {x, y, z}); }

void glBegin(GLenum mode) {
  if (current.openStrips != 0) ++current.nestingFaults;
  ++current.openStrips;
  capture::words(Op::Begin, {mode});
}
void glEnd() {
  // Begin, Begin, End counts two faults, one at the second Begin and one here; the reset to zero
  // keeps the unmatched Begin from being counted against later strips.
  if (current.openStrips != 1) ++current.nestingFaults;
  current.openStrips = 0;
  capture::words(Op::End, {});
}
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) { capture::floats(Op::Vertex, {x, y, z}); }
void glNormal3f(GLfloat x, GLfloat y, GLfloat z) {
  current.attributes.normal[0] = x;
  current.attributes.normal[1] = y;
  current.attributes.normal[2] = z;
  capture::floats(Op::Normal, {x, y, z});
}
void glColor4ub(GLubyte r, GLubyte g, GLubyte b, GLubyte a) {
  current.attributes.color[0] = r;
  current.attributes.color[1] = g;
  current.attributes.color[2] = b;
  current.attributes.color[3] = a;
  capture::words(Op::Color, {r, g, b, a});
}
void glTexCoord2f(GLfloat s, GLfloat t) {
  current.attributes.texCoord[0] = s;
  current.attributes.texCoord[1] = t;
  capture::floats(Op::TexCoord, {s, t});
}
void glFlush() { capture::words(Op::Flush, {}); }

void glutInit(int* argc, char** argv) {
  capture::Call call;
  call.op = Op::GlutInit;
  call.argc = *argc;
  call.argv = argv;
  capture::deliver(call);
}
void glutInitDisplayMode(unsigned int mode) { capture::words(Op::GlutInitDisplayMode, {mode}); }
void glutInitWindowSize(int w, int h) {
  capture::words(Op::GlutInitWindowSize,
                 {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
}
void glutInitWindowPosition(int x, int y) {
  // A negative position keeps its bits: -1 travels as 0xFFFFFFFF.
  capture::words(Op::GlutInitWindowPosition,
                 {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
}
int glutCreateWindow(const char* title) {
  capture::Call call;
  call.op = Op::GlutCreateWindow;
  call.text = title;
  capture::deliver(call);
  // GLUT numbers windows from 1, so the caller sees the identifier of a first window.
  return 1;
}
void glutDisplayFunc(void (*callback)()) {
  current.display = callback;
  capture::words(Op::GlutDisplayFunc, {});
}
void glutKeyboardFunc(void (*)(unsigned char, int, int)) {
  capture::words(Op::GlutKeyboardFunc, {});
}
void glutSpecialFunc(void (*)(int, int, int)) { capture::words(Op::GlutSpecialFunc, {}); }
void glutMainLoop() {
  capture::words(Op::GlutMainLoop, {});
  // An empty function tests false, and calling one would throw std::bad_function_call; with no
  // loop set, this returns at once.
  if (capture::mainLoop()) capture::mainLoop()();
}
void glutPostRedisplay() { capture::words(Op::GlutPostRedisplay, {}); }

}  // extern "C"

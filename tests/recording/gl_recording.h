// A stand-in for the GL and GLUT functions the viewer calls. Linked instead of the real
// libraries, it records every call with its arguments as one line of text, so a test sees the
// exact calls, arguments and order without a window.
//
// Floats and doubles are written as the shortest decimal that reads back to the same bits;
// a NaN, which no decimal can carry, is written as its bit pattern ("nan:0x7fc00000").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recording {

const std::vector<std::string>& calls();
void clearCalls();

// Called with each line as it is recorded, when set (e.g. to stream calls out of a child).
extern void (*onCall)(const std::string& line);
// When false, lines go only to onCall and calls() stays empty: a consumer that streams a long
// pass then needs no memory for it.
extern bool keepCalls;
// Called by the stand-in glutMainLoop, which then returns.
extern void (*onMainLoop)();

// The callbacks the code registered, so a test can play the event loop.
extern void (*displayCallback)();
extern void (*keyboardCallback)(unsigned char, int, int);
extern void (*specialCallback)(int, int, int);

// OpenGL's current vertex attributes as the recorded calls left them.
struct CurrentAttributes {
  float normal[3];
  std::uint8_t color[4];
  float texCoord[2];
};
const CurrentAttributes& current();

// Nesting check: a glBegin while one is open, or a glEnd without one.
int openStrips();
int nestingFaults();

std::string formatFloat(float value);
std::string formatDouble(double value);

}  // namespace recording

// An offscreen Mesa context (OSMesa) with the picture and drawing state of the viewer's window:
// 256x256 RGBA, no depth, stencil or accumulation planes, the viewer's projection and blending.
#pragma once

#include <GL/gl.h>

#include <vector>

namespace bench {

constexpr int SIDE = 256;
// The context's picture, RGBA, rows from the bottom.
std::vector<GLubyte>& viewerPicture();
// Makes the context current and sets the state start-up sets; throws std::runtime_error.
void makeViewerContext();

}  // namespace bench

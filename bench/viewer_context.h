// The benchmarks' GL: kzr render's offscreen context (offscreen/offscreen_context.h), made once
// for the whole run with the drawing state the viewer's start-up sets.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

// Makes the context current and sets the state start-up sets; throws std::runtime_error.
void makeViewerContext();
// What the context shows once drawing has finished: RGB, rows from the top.
std::vector<std::uint8_t> viewerPicture();

}  // namespace bench

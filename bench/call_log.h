// A display pass's GL calls kept in memory, so they can be replayed into a context without the
// decoder: what that costs is what OpenGL alone needs for the picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace calllog {

// Each call is its operation word followed by its arguments, one word each (floats as their
// bits, the four colour bytes packed into one word).
enum Operation : std::uint32_t { BEGIN, END, VERTEX, NORMAL, COLOR, TEXCOORD, FLUSH };
using Log = std::vector<std::uint32_t>;

// The calls recorded so far by the recording layer (call_log_record.cpp).
Log& recorded();

void writeLog(const std::string& path, const Log& log);
Log readLog(const std::string& path);

// Makes the logged calls, in order, in the current context (call_log_replay.cpp).
void replay(const Log& log);

}  // namespace calllog

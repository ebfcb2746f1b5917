// The text form of captured calls: one line a call, as `glVertex3f(1.5, -2, 0.1)` or
// `glColor4ub(0x10, 0x80, 0xf0, 0x40)`. Floats and doubles are written as the shortest decimal
// that reads back to the same bits; a NaN, which no decimal can carry, as its bit pattern
// ("nan:0x7fc00000").
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "capture/capture.h"

namespace capture {

std::string formatCall(const Call& call);
// A float (glVertex3f and the like) or a double (glOrtho), in the text form above.
std::string formatFloat(float value);
std::string formatFloat(double value);

// Keeps the text of every call it sees, or hands each line on as it is made.
class TextLog : public Consumer {
 public:
  // With `onLine` set, lines go only to it and lines() stays empty.
  explicit TextLog(std::function<void(const std::string&)> onLine = nullptr);
  void onCall(const Call& call) override;
  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  std::function<void(const std::string&)> onLine_;
  std::vector<std::string> lines_;
};

}  // namespace capture

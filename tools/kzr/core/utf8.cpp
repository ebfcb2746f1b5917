/*
 * Checks UTF-8 one sequence at a time: isUtf8() and validUtf8() step through the text by the
 * length utf8SequenceAt() finds.
 */
#include "core/utf8.h"

#include <cstdint>

namespace kzr::core {

std::size_t utf8SequenceAt(const std::string& text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
  // C0 and C1 could only begin overlong forms, and a lead above F4 would pass U+10FFFF.
  if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || at + length > text.size()) return 0;
  // For length 3 the mask is 0x0F, the lead's four payload bits.
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + k) & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, so it is refused.
  bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

bool isUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8SequenceAt(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string validUtf8(const std::string& text) {
  static const std::string replacement = "\xEF\xBF\xBD";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8SequenceAt(text, i);
    if (length == 0) {
      out += replacement;
      // One byte at a time, so a cut-off E2 82 at the end becomes two U+FFFD.
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace kzr::core

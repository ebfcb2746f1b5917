// UTF-8, strictly: no overlong form, no surrogate, nothing past U+10FFFF. Paths are bytes, and
// the formats kzr writes names into (a .gltf's URI, a page's text) want UTF-8.
#pragma once

#include <cstddef>
#include <string>

namespace kzr::core {

// The length of the valid sequence that starts at byte `at` of `text`; 0 when none does.
std::size_t utf8SequenceAt(const std::string& text, std::size_t at);
bool isUtf8(const std::string& text);
// `text` with each byte that is not part of a valid sequence replaced by U+FFFD.
std::string validUtf8(const std::string& text);

}  // namespace kzr::core

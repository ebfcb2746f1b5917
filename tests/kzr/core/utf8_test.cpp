// UTF-8 as the names kzr writes into a .gltf's URI and a page's text take it.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(Utf8, EachByteOutsideAValidSequenceIsOneReplacement) {
  const std::pair<std::string, std::string> utf8[] = {
      {"plain.kzr", "plain.kzr"},
      {"d\xC3\xA9mo", "d\xC3\xA9mo"},
      {"\xFF.kzr", "\xEF\xBF\xBD.kzr"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& [in, out] : utf8) {
    EXPECT_EQ(kzr::core::validUtf8(in), out) << in;
    EXPECT_EQ(kzr::core::isUtf8(in), in == out) << in;
  }
}

}  // namespace

// A notice's text as the bus carries it: well-formed UTF-8 kept, every other byte written as
// \xNN, since the bus refuses the whole message for one such byte; and markup's characters as
// entities.
#include "notify/desktop_notice.h"

#include <gtest/gtest.h>

namespace {

using kzr::notify::asUtf8;
using kzr::notify::escapedForMarkup;

TEST(DesktopNotice, TextIsWellFormedUtf8) {
  const struct {
    const char* name;
    std::string given, carried;
  } cases[] = {
      {"ascii", "kzr: a.kzr: empty file", "kzr: a.kzr: empty file"},
      {"two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a byte of no sequence", "bad\xff.kzr", "bad\\xff.kzr"},
      {"a lone continuation", "\x80x", "\\x80x"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"an overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"cut short at the end", "a\xe2\x82", "a\\xe2\\x82"},
      {"cut short before another", "\xe2\x82z", "\\xe2\\x82z"},
  };
  for (const auto& c : cases) EXPECT_EQ(asUtf8(c.given), c.carried) << c.name;
}

TEST(DesktopNotice, MarkupCharactersAreEntities) {
  EXPECT_EQ(escapedForMarkup("a&<b>\"c'"), "a&amp;&lt;b&gt;\"c'");
}

}  // namespace

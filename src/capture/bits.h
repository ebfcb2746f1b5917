// A value's bits as another type of the same size: the calls carry each argument's exact bits,
// and floats are made of them again only where they are used.
#pragma once

#include <cstring>

namespace capture {

template <typename To, typename From>
To sameBits(const From& from) {
  static_assert(sizeof(To) == sizeof(From), "the same bits need the same size");
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

}  // namespace capture

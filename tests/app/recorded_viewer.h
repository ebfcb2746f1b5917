// What the recorded viewer (tests/app/recorded_main_hooks.cpp) writes before its first call.
#pragma once

#include <cstdio>
#include <string>

// The path as it stood at the first GLUT call, up to its terminating zero, in hex.
inline std::string pathLine(const std::string& path) {
  std::string line = "archivePath:";
  char byte[8];
  for (unsigned char c : path) {
    std::snprintf(byte, sizeof byte, " %02x", c);
    line += byte;
  }
  return line;
}

// The one way the archive stream is read. Past the end of the file every read yields 0 and
// sets archiveStreamEnded, which the walks check once per step; it ends the walk of the model.
#pragma once

#include <cstdint>
#include <cstdio>

extern bool archiveStreamEnded;

int readStreamByte(std::FILE* stream);
std::int16_t readStream16(std::FILE* stream);
std::uint32_t readStream32(std::FILE* stream);
// Passes over `count` bytes forward by reading them: a seek past the end would succeed silently,
// and for a few bytes reading is cheaper than fseek.
void skipStream(std::FILE* stream, int count);
// The one-byte step back at the end of a mesh.
void stepBackStream(std::FILE* stream);
// Absolute seek; a position outside the measured file is not followed and counts as its end.
void seekStream(std::FILE* stream, std::int64_t position);

std::int32_t toSigned32(std::uint32_t bits);
std::int16_t toSigned16(std::uint32_t low16);

#include "archive/archive_stream.h"

#include "archive/walk.h"
#include "archive/walk_notes.h"

bool archiveStreamEnded = false;

int readStreamByte(std::FILE* stream) {
  // Only the display pass, on the one GLUT thread, reads the stream. The locking getc would take
  // the stream's lock for every byte once the GL driver has started its threads.
  int c = getc_unlocked(stream);
  if (c == EOF) {
    archiveStreamEnded = true;
    return 0;
  }
  noteStreamByte();
  return c;
}

std::int16_t readStream16(std::FILE* stream) {
  std::uint32_t high = static_cast<std::uint32_t>(readStreamByte(stream));
  return toSigned16((high << 8) | static_cast<std::uint32_t>(readStreamByte(stream)));
}

std::uint32_t readStream32(std::FILE* stream) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<std::uint32_t>(readStreamByte(stream));
  return value;
}

void skipStream(std::FILE* stream, int count) {
  for (int i = 0; i < count; ++i) readStreamByte(stream);
}

void stepBackStream(std::FILE* stream) {
  if (std::fseek(stream, -1, SEEK_CUR) != 0) archiveStreamEnded = true;
}

void seekStream(std::FILE* stream, std::int64_t position) {
  if (position < 0 || position > archiveImageSize ||
      std::fseek(stream, static_cast<long>(position), SEEK_SET) != 0) {
    archiveStreamEnded = true;
  }
}

std::int32_t toSigned32(std::uint32_t bits) {
  return static_cast<std::int32_t>(bits >= 0x80000000u ? std::int64_t{bits} - 0x100000000 : bits);
}

std::int16_t toSigned16(std::uint32_t low16) {
  std::int32_t value = static_cast<std::int32_t>(low16 & 0xFFFFu);
  return static_cast<std::int16_t>(value >= 0x8000 ? value - 0x10000 : value);
}

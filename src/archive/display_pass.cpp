#include <GL/gl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "archive/archive_stream.h"
#include "archive/walk.h"
#include "archive/walk_notes.h"
#include "archive_path/archive_path.h"

std::FILE* archiveFile = nullptr;
unsigned char* archiveImage = nullptr;
std::int64_t archiveImageSize = 0;

namespace {

// The stream's buffer: glibc's default of one 4 KiB block costs a read call every 4 KiB of the
// byte-by-byte walk. Static, so a pass allocates nothing for it.
char archiveStreamBuffer[64 * 1024];

// Closes the descriptor of a file the pass will not read, keeping `error` for the caller.
std::FILE* refuseDescriptor(int fd, int error) {
  close(fd);
  errno = error;
  return nullptr;
}

// The image read family: a field that does not lie wholly inside the copy is not read.
bool readImage32(std::int64_t offset, std::uint32_t* value) {
  if (offset < 0 || archiveImageSize - offset < 4) return false;
  const unsigned char* b = archiveImage + offset;
  *value = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
  return true;
}

bool readImage16(std::int64_t offset, std::int16_t* value) {
  if (offset < 0 || archiveImageSize - offset < 2) return false;
  const unsigned char* b = archiveImage + offset;
  *value = toSigned16((std::uint32_t{b[0]} << 8) | std::uint32_t{b[1]});
  return true;
}

// Measures the open file and copies it whole; false when there is nothing trustworthy to walk.
bool loadArchiveImage() {
  if (std::fseek(archiveFile, 0, SEEK_END) != 0) return false;
  long size = std::ftell(archiveFile);
  if (size <= 0 || std::fseek(archiveFile, 0, SEEK_SET) != 0) return false;
  // A pseudo file may measure as large yet yield no byte: find out before asking for that much
  // memory.
  if (std::getc(archiveFile) == EOF || std::fseek(archiveFile, 0, SEEK_SET) != 0) return false;
  archiveImage = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
  if (archiveImage == nullptr) return false;
  // A short read (the file shrank, or is no regular file) leaves bytes we cannot vouch for.
  if (std::fread(archiveImage, 1, static_cast<std::size_t>(size), archiveFile) !=
      static_cast<std::size_t>(size)) {
    return false;
  }
  archiveImageSize = size;
  return true;
}

bool readModelHeader(std::uint32_t modelStart, ModelHeader* header) {
  return readImage16(std::int64_t{modelStart} + MODEL_HEADER_RECORD_COUNT,
                     &header->headerRecordCount) &&
         readImage16(std::int64_t{modelStart} + MODEL_MESH_COUNT_A, &header->meshCountA) &&
         readImage16(std::int64_t{modelStart} + MODEL_MESH_COUNT_B, &header->meshCountB);
}

void drawModel(std::int32_t entry, std::uint32_t modelStart) {
  noteModelEntry(entry, modelStart);
  ModelHeader header;
  if (!readModelHeader(modelStart, &header)) return;
  std::int64_t firstMesh =
      std::int64_t{modelStart} + MODEL_HEADER_SIZE + HEADER_RECORD_SIZE * header.headerRecordCount;
  // Each model is positioned from scratch, so an earlier model's end of file does not carry over.
  archiveStreamEnded = false;
  seekStream(archiveFile, firstMesh);
  if (archiveStreamEnded) return;
  std::int32_t meshCount =
      header.headerRecordCount | (std::int32_t{header.meshCountA} + header.meshCountB);
  walkMeshes(meshCount);
}

void walkModelTable() {
  std::uint32_t countBits;
  std::uint32_t baseBits;
  if (!readImage32(0, &countBits) || !readImage32(4, &baseBits)) return;
  ArchiveHeader header{toSigned32(countBits), toSigned32(baseBits)};
  for (std::int32_t i = 0; i < header.modelCount; ++i) {
    ModelEntry entry;
    // Entries lie in order, so the first one past the copy's end ends the table.
    if (!readImage32(ARCHIVE_HEADER_SIZE + MODEL_ENTRY_SIZE * i, &entry.modelOffset)) return;
    if (entry.modelOffset == MODEL_OFFSET_NONE) continue;
    drawModel(i, static_cast<std::uint32_t>(header.modelDataBase) + entry.modelOffset);
  }
}

}  // namespace

std::FILE* openArchiveFile(const char* path) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer, and the one GLUT thread with it.
  // The flag stays on the descriptor: reads of a regular file ignore it.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  if (fstat(fd, &status) != 0) return refuseDescriptor(fd, errno);
  // Only a regular file can be measured and copied; a FIFO, device or socket may block a later
  // read or never end.
  if (!S_ISREG(status.st_mode))
    return refuseDescriptor(fd, S_ISDIR(status.st_mode) ? EISDIR : ENXIO);
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) return refuseDescriptor(fd, errno);
  return file;
}

void displayArchive() {
  archiveFile = openArchiveFile(archivePath);
  if (archiveFile != nullptr) {
    std::setvbuf(archiveFile, archiveStreamBuffer, _IOFBF, sizeof archiveStreamBuffer);
    if (loadArchiveImage()) walkModelTable();
    std::fclose(archiveFile);
    archiveFile = nullptr;
  }
  std::free(archiveImage);
  archiveImage = nullptr;
  archiveImageSize = 0;
  glFlush();
}

// KZR archive: record layout, vertex-flag bits, display-list command bytes, and the display pass.
// The pass's own state and steps are the archive module's (walk.h).
//
// Every multi-byte integer is big-endian, built from unsigned bytes. The archive's top (header,
// model table, model headers) is read from the heap copy of the file; meshes, display lists and
// vertex records are streamed from the file itself.
#pragma once

#include <cstdint>
#include <cstdio>

// File offset 0x00.
struct ArchiveHeader {
  std::int32_t modelCount;     // 0x00; zero or negative: no entry is read
  std::int32_t modelDataBase;  // 0x04; added to every modelOffset, modulo 2^32
};
constexpr std::int64_t ARCHIVE_HEADER_SIZE = 8;

// Entry i at file offset 8 + 8 * i; its second word is never read.
struct ModelEntry {
  std::uint32_t modelOffset;  // 0x00; relative to modelDataBase
};
constexpr std::int64_t MODEL_ENTRY_SIZE = 8;
constexpr std::uint32_t MODEL_OFFSET_NONE = 0xFFFFFFFFu;  // an entry without a model

// 64 bytes at the model start, followed by 32-byte header records, then the meshes.
struct ModelHeader {
  std::int16_t headerRecordCount;  // 0x18
  std::int16_t meshCountA;         // 0x1A
  std::int16_t meshCountB;         // 0x1C
};
constexpr std::int64_t MODEL_HEADER_SIZE = 0x40;
constexpr std::int64_t MODEL_HEADER_RECORD_COUNT = 0x18;
constexpr std::int64_t MODEL_MESH_COUNT_A = 0x1A;
constexpr std::int64_t MODEL_MESH_COUNT_B = 0x1C;
constexpr std::int64_t HEADER_RECORD_SIZE = 32;

// 96 bytes, then display list 0 and display list 1.
struct MeshHeader {
  std::uint32_t vertexFlags;  // 0x1C
  std::int32_t listSize0;     // 0x28
  std::int32_t listSize1;     // 0x2C
};
constexpr int MESH_SKIP_TO_FLAGS = 0x1C;
constexpr int MESH_SKIP_TO_LIST_SIZES = 0x28 - 0x20;
// From the end of the header fields to byte 1 of display list 0: the walk never reads byte 0.
constexpr int MESH_SKIP_TO_LIST_WALK = 0x61 - 0x30;

// Display-list command bytes; any other byte is passed over with its two count bytes.
constexpr int CMD_END = 0x00;
constexpr int CMD_STRIP_FLOAT = 0x98;
constexpr int CMD_STRIP_SHORT = 0x99;
constexpr std::int32_t STRIP_COUNTER_STEP = 32;

// VertexFlags: a set bit means that field is present in every record, in this order.
constexpr std::uint32_t VF_MATRIX_INDEX = 0x00000001u;  // 1 byte, passed over
constexpr std::uint32_t VF_POSITION = 0x00000200u;      // 3 components -> glVertex3f
constexpr std::uint32_t VF_NORMAL = 0x00000400u;        // 3 components -> glNormal3f
constexpr std::uint32_t VF_COLOR = 0x00000800u;         // 4 bytes -> glColor4ub
constexpr std::uint32_t VF_TEXCOORD0 = 0x00002000u;     // 2 components -> glTexCoord2f
constexpr std::uint32_t VF_TEXCOORD1 = 0x00004000u;     // 8 bytes, passed over
constexpr std::uint32_t VF_TEXCOORD2 = 0x00008000u;     // 8 bytes, passed over
constexpr std::uint32_t VF_BLOCK24 = 0x02000000u;       // 24 bytes, passed over
constexpr std::uint32_t VF_ALL = VF_MATRIX_INDEX | VF_POSITION | VF_NORMAL | VF_COLOR |
                                 VF_TEXCOORD0 | VF_TEXCOORD1 | VF_TEXCOORD2 | VF_BLOCK24;

// Opens `path` for reading without ever blocking, and only if it names a regular file. Null on
// failure, with errno as open(2) or fstat(2) set it, EISDIR for a directory, or ENXIO for any
// other file that is not regular (a FIFO, a device, a socket).
std::FILE* openArchiveFile(const char* path);
// The GLUT display callback: reads the archive named by archivePath afresh and draws it.
void displayArchive();

// The display pass's own state and steps, for the archive module's files and for the tests and
// the fuzz entry that drive one step or look at the state between passes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "archive/archive.h"

// The archive during one display pass; neither holds anything between passes.
extern std::FILE* archiveFile;
extern unsigned char* archiveImage;
extern std::int64_t archiveImageSize;

void walkMeshes(std::int32_t meshCount);
void walkMesh();
void walkDisplayList(std::int32_t listSize, std::uint32_t vertexFlags);
void emitVertexRecord(std::FILE* stream, std::uint32_t vertexFlags, int command);
float bitsToFloat(std::uint32_t bits);

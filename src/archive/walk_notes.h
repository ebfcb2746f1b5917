// What the walk tells an observer that its GL calls do not carry: which model-table entry it is
// drawing, with which encoding each strip was read, and each byte it reads from the stream.
// The viewer links these as empty functions (walk_notes_none.cpp) that inline away; the capture
// library defines them for the tools.
#pragma once

#include <cstdint>

// Before the model of table entry `entry`, starting at `modelStart`, is drawn.
void noteModelEntry(std::int32_t entry, std::uint32_t modelStart);
// Before glBegin of a strip opened by `command` (CMD_STRIP_FLOAT or CMD_STRIP_SHORT), whose
// records are laid out by the mesh's `vertexFlags`.
void noteStripCommand(int command, std::uint32_t vertexFlags);
// One byte read from the archive stream.
void noteStreamByte();

// The viewer observes nothing of its own walk.
#include "archive/walk_notes.h"

void noteModelEntry(std::int32_t, std::uint32_t) {}
void noteStripCommand(int, std::uint32_t) {}
void noteStreamByte() {}

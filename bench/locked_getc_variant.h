// Force-included into a second build of the decoder's sources for the getc comparison: the
// same code reading each byte with the locking getc, its own names kept apart from the
// shipped build by the renames below, so both builds link into one benchmark and are timed
// side by side in one process. A decoder name missing here shows as a duplicate symbol.
#pragma once

#include <cstdio>

#define getc_unlocked(stream) std::getc(stream)

#define archiveFile lockedArchiveFile
#define archiveImage lockedArchiveImage
#define archiveImageSize lockedArchiveImageSize
#define archiveStreamEnded lockedArchiveStreamEnded
#define openArchiveFile lockedOpenArchiveFile
#define displayArchive lockedDisplayArchive
#define walkMeshes lockedWalkMeshes
#define walkMesh lockedWalkMesh
#define walkDisplayList lockedWalkDisplayList
#define emitVertexRecord lockedEmitVertexRecord
#define bitsToFloat lockedBitsToFloat
#define readStreamByte lockedReadStreamByte
#define readStream16 lockedReadStream16
#define readStream32 lockedReadStream32
#define skipStream lockedSkipStream
#define stepBackStream lockedStepBackStream
#define seekStream lockedSeekStream
#define toSigned32 lockedToSigned32
#define toSigned16 lockedToSigned16

// Start-up of the viewer: the path prompt and the one-time drawing state.
#pragma once

#include <cstdio>

#include "archive_path/archive_path.h"

// Constants in the header, so that programs which drive the viewer from outside (the window
// benchmark) name its title without linking its GL code.
inline constexpr char VIEWER_BANNER[] =
    "==============================\n"
    "TIRVANO LEVEL VIEWER\n"
    "==============================\n"
    "\n"
    "KZR PATH:\n"
    "\n";
inline constexpr char VIEWER_TITLE[] = "QRX/QRX2 LV";

// Reads one line from `in` into archivePath without its terminator (LF, or CR LF).
// A line that does not fit is refused whole: archivePath is left empty rather than
// naming some other, shorter path.
void readArchivePath(std::FILE* in);

// Clear colour and the fixed orthographic box; needs a current GL context.
void initView();

// Strips blend by their vertices' alpha; needs a current GL context.
void initBlending();

// Lets every redraw reuse the heap pages of the one before; called once, before any window.
void keepPassMemory();

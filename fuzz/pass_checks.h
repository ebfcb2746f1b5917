// Checks on the captured calls of a display pass: strips are opened and closed in pairs, only
// vertex calls come between them, nothing but strips and one closing glFlush is called. A fault
// aborts at once, so the fuzzer keeps the input and the stack shows the call that broke the rule.
#pragma once

namespace checking {

// Brackets one display pass; endPass aborts unless the pass ended cleanly with one glFlush.
void beginPass();
void endPass();

// Strips the last pass drew, to tell whether an input drew anything at all, and its vertices.
long lastPassStrips();
long lastPassVertices();

}  // namespace checking

// kzr started with standard input, output or error closed, as cron, a file manager or a daemon
// may start it. Each closed one is opened onto /dev/null before anything else opens a
// descriptor, as daemons do: otherwise the first file or pipe kzr opens would get that number,
// and a worker's dup2 of its message pipe onto stderr, or a line printed on stdout, would land
// in an output.
#pragma once

namespace kzr::core {

// Opens /dev/null onto each of 0, 1 and 2 that is closed; the first thing main does.
void openClosedStandardDescriptors();
// Whether descriptor 1 was closed when kzr started: then nothing printed there reaches anyone,
// and an output on standard output is refused rather than written into /dev/null.
bool standardOutputWasClosed();
// How many descriptors kzr was started with, the standard three among them: the limit of open
// files counts them too.
int descriptorsAtStart();

}  // namespace kzr::core

// Whether a display pass walks far more than its file, found out at bounded cost.
#pragma once

#include <cstdint>

// Whether one display pass of the viewer's archivePath reads more than `limit` bytes from the
// stream. The pass runs in a child process that ends at the byte that passes the limit, so the
// answer costs at most that much walking, however long the whole pass would take.
bool passWalksMoreThan(std::int64_t limit);

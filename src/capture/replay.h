// Makes a logged pass's calls, in order, in the current real GL context. Linked with the real
// libGL (library kzr_replay), never with the capture's stand-ins.
#pragma once

#include "capture/pass_log.h"

namespace capture {

void replay(const PassLog& log);

}  // namespace capture

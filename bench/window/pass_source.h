// Where the replay side gets the recorded pass: the only place that names the log's format.
#pragma once

#include <string>

#include "capture/pass_log.h"
#include "capture/replay.h"

namespace passsource {

using Pass = capture::PassLog;
inline Pass load(const std::string& path) { return capture::readPassLog(path); }
inline void replay(const Pass& pass) { capture::replay(pass); }

}  // namespace passsource

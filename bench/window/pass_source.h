// Where the replay side gets the recorded pass: the only place that names the log's format.
#pragma once

#include <string>

#include "call_log.h"

namespace passsource {

using Pass = calllog::Log;
inline Pass load(const std::string& path) { return calllog::readLog(path); }
inline void replay(const Pass& pass) { calllog::replay(pass); }

}  // namespace passsource

// The statistics every benchmark reports with, and the one reading of a list of sizes.
#pragma once

#include <string>
#include <vector>

namespace bench {

// The middle value (the mean of the two middle ones for an even count); 0 for none.
double median(std::vector<double> values);

struct Spread {
  double median = 0, min = 0, max = 0;
};
Spread spreadOf(const std::vector<double>& values);

// The exponent k of y = c * x^k: least squares over the log-log points (at least two).
double logLogSlope(const std::vector<double>& xs, const std::vector<double>& ys);

// "1,16,128": ascending whole sizes from 1 to `largest`. Throws std::invalid_argument saying
// what the list must be.
std::vector<int> parseSizeList(const std::string& list, int largest);

}  // namespace bench

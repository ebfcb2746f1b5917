/*
 * Reduces repeated measurements to a few figures and reads a list of sizes, keeping no state
 * between calls; spreadOf takes its middle value from median, which sorts its own copy, so the
 * caller's samples keep their order.
 */
#include "bench_stats.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace bench {

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Spread spreadOf(const std::vector<double>& values) {
  if (values.empty()) return {};
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  return {median(values), *low, *high};
}

double logLogSlope(const std::vector<double>& xs, const std::vector<double>& ys) {
  double n = static_cast<double>(xs.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    double x = std::log(xs[i]), y = std::log(ys[i]);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  // Least-squares slope of ln y over ln x; a constant factor in y only shifts the line. For x = 1,
  // 16 and y = 2, 32 it is 1.
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

std::vector<int> parseSizeList(const std::string& list, int largest) {
  std::vector<int> sizes;
  for (const char* p = list.c_str(); *p != '\0';) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(p, &end, 10);
    // end == p means no number stood here, as in "1,,16". The last test rejects repeats as well as
    // descents, so "16,16" throws.
    if (end == p || errno != 0 || value < 1 || value > largest || (*end != ',' && *end != '\0') ||
        (!sizes.empty() && value <= sizes.back())) {
      throw std::invalid_argument("sizes must be ascending whole numbers from 1 to " +
                                  std::to_string(largest) + ", e.g. 1,16,128: " + list);
    }
    sizes.push_back(static_cast<int>(value));
    p = *end == ',' ? end + 1 : end;
  }
  if (sizes.empty()) throw std::invalid_argument("no sizes given");
  return sizes;
}

}  // namespace bench

/*
 * Boils the passes of both programs down in two stages and prints the result as a Markdown table.
 * summary turns one side's passes in one round into a SideRound; report later takes the filled
 * Size records, prints a row for each through reportSize, and adds a line per side on how time
 * grows with file size. Figures are worked out inside a round first and spread over the rounds
 * afterwards, so viewer and replay are compared within the same round.
 */
#include "window_report.h"

#include <algorithm>
#include <cstdio>

#include "bench_stats.h"

namespace window_bench {

namespace {

template <typename F>
bench::Spread spreadOver(const std::vector<Round>& rounds, F figure) {
  std::vector<double> values;
  for (const Round& round : rounds) values.push_back(figure(round));
  return bench::spreadOf(values);
}

std::string format(bench::Spread s, const char* form) {
  char text[128];
  // The form is pasted in three times and fed three doubles, so it must hold exactly one
  // floating-point conversion: "%.1f" becomes "%.1f (%.1f–%.1f)", for median, least and greatest.
  std::string f = std::string(form) + " (" + form + "–" + form + ")";
  std::snprintf(text, sizeof text, f.c_str(), s.median, s.min, s.max);
  return text;
}

// The exponent of time over file size, per round, over the sizes from 16 MiB up.
std::vector<double> slopes(const std::vector<Size>& sizes, std::size_t roundCount,
                           SideRound Round::*side) {
  std::vector<double> result;
  for (std::size_t r = 0; r < roundCount; ++r) {
    std::vector<double> bytes, ms;
    // Round r is looked up in every size that passes the filter, so each of those needs at least
    // roundCount rounds.
    for (const Size& size : sizes) {
      if (size.megabytes < 16) continue;
      bytes.push_back(static_cast<double>(size.archive.size));
      ms.push_back((size.rounds[r].*side).ms);
    }
    // One point has no slope. A round with fewer than two sizes adds nothing, and the result may
    // come back empty.
    if (bytes.size() >= 2) result.push_back(bench::logLogSlope(bytes, ms));
  }
  return result;
}

template <typename F>
std::string both(const std::vector<Round>& rounds, F figure, const char* form) {
  return format(spreadOver(rounds, [&](const Round& x) { return figure(x.viewer); }), form) +
         " / " + format(spreadOver(rounds, [&](const Round& x) { return figure(x.replay); }), form);
}

void reportSize(const Size& size) {
  const double MiB = 1024.0 * 1024.0;
  const auto& r = size.rounds;
  // Mesa's own: the replay's peak less the recorded calls it holds in memory.
  bench::Spread excess = spreadOver(r, [&](const Round& x) {
    // Peaks are in KiB, the log and the file in bytes, so the sum is done in bytes. With a replay
    // peak of 200 MiB and a log of 100, Mesa's share is 100; a viewer peak of 300 with a 128 MiB
    // file then leaves 72.
    double mesa = x.replay.peakKiB * 1024.0 - size.logBytes;
    return (x.viewer.peakKiB * 1024.0 - size.archive.size - mesa) / MiB;
  });
  std::string ratio =
      format(spreadOver(r, [](const Round& x) { return x.viewer.ms / x.replay.ms; }), "%.3f");
  std::string ms = both(
      r, [](const SideRound& x) { return x.ms; }, "%.1f");
  std::string second = both(
      r, [](const SideRound& x) { return double(x.secondFaults); }, "%.0f");
  std::string typical = both(
      r, [](const SideRound& x) { return x.typicalFaults; }, "%.0f");
  std::string later = both(
      r, [](const SideRound& x) { return double(x.laterFaults); }, "%.0f");
  std::string peak = both(
      r, [](const SideRound& x) { return x.peakKiB / 1024.0; }, "%.1f");
  std::printf("| %d MiB | %s | %s | %s | %s | %s | %s | %s |\n", size.megabytes, ratio.c_str(),
              ms.c_str(), second.c_str(), typical.c_str(), later.c_str(), peak.c_str(),
              format(excess, "%.1f").c_str());
}

}  // namespace

// Needs at least one pass, since the first and the last are read unconditionally. The first
// element counts as the second pass because awaitWindow has already consumed the one that drew the
// new window.
SideRound summary(const std::vector<Figures>& passes) {
  SideRound side;
  std::vector<double> ms;
  for (const Figures& f : passes) ms.push_back(f.ms);
  side.ms = bench::median(ms);
  side.secondFaults = passes.front().faults;
  std::vector<double> later;
  // Starts at 1 to keep the first element's faults out of both the worst and the median.
  for (std::size_t i = 1; i < passes.size(); ++i) {
    side.laterFaults = std::max(side.laterFaults, passes[i].faults);
    later.push_back(static_cast<double>(passes[i].faults));
  }
  side.typicalFaults = bench::median(later);
  // Taking the last value is enough as long as the reported peak is a running maximum.
  side.peakKiB = passes.back().peakKiB;
  return side;
}

void report(const std::vector<Size>& sizes, int roundCount) {
  std::printf(
      "\n| archive | pass ÷ replay | ms per pass, viewer / replay "
      "| faults, 2nd pass, viewer / replay | faults per later pass, median, viewer / replay "
      "| faults, worst later pass, viewer / replay "
      "| peak MiB, viewer / replay | viewer peak − file − Mesa's own, MiB |\n"
      "|---|---|---|---|---|---|---|---|\n");
  for (const Size& size : sizes) reportSize(size);
  std::printf("\n");
  for (SideRound Round::*side : {&Round::viewer, &Round::replay}) {
    std::vector<double> s = slopes(sizes, static_cast<std::size_t>(roundCount), side);
    // No round had two sizes of 16 MiB or more, so there is no exponent to print.
    if (s.empty()) continue;
    bench::Spread spread = bench::spreadOf(s);
    std::printf("exponent of %s time over file size, 16 MiB and up: %.3f (%.3f–%.3f)\n",
                side == &Round::viewer ? "viewer" : "replay", spread.median, spread.min,
                spread.max);
  }
  std::printf("median (min–max) over %d rounds; each round a fresh viewer and replay\n",
              roundCount);
}

}  // namespace window_bench

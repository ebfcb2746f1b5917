/*
 * Keeps each task's output as pieces in arrival order and prints the tasks by index, whatever
 * order they settle in. settle fills the task's slot, and printReady moves next_ across settled
 * slots until it meets a gap. A failure shows in anyFailed_ only once its report has been printed.
 */
#include "pool/reports.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/diagnostics.h"

namespace kzr::pool {

void Report::add(bool toStderr, const char* data, std::size_t size) {
  if (size == 0) return;
  // Text for the same stream joins the last piece: out, err, err makes two pieces.
  if (pieces.empty() || pieces.back().toStderr != toStderr) pieces.push_back({toStderr, ""});
  pieces.back().text.append(data, size);
}

bool Report::hasMessage() const {
  return std::any_of(pieces.begin(), pieces.end(),
                     [](const Piece& piece) { return piece.toStderr; });
}

std::string Report::out() const {
  std::string text;
  for (const Piece& piece : pieces) {
    if (!piece.toStderr) text += piece.text;
  }
  return text;
}

void Report::replaceOut(std::string text) {
  auto first =
      std::find_if(pieces.begin(), pieces.end(), [](const Piece& p) { return !p.toStderr; });
  // An index outlives the erase, an iterator would not. Only stderr pieces come before it, so it
  // still fits afterwards: for err, out, err, out it is 1, and the new text lands between the two
  // err pieces.
  std::size_t at = static_cast<std::size_t>(first - pieces.begin());
  pieces.erase(
      std::remove_if(pieces.begin(), pieces.end(), [](const Piece& p) { return !p.toStderr; }),
      pieces.end());
  if (!text.empty()) {
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(at), {false, std::move(text)});
  }
}

ReportSink ReportSink::standard() {
  // Each report is handed on as it is printed: a long batch into a pipe shows as it goes.
  return {[](const std::string& text) {
            core::printOut(text);
            core::flushOut();
          },
          [](const std::string& text) { core::printErr(text); }};
}

OrderedReports::OrderedReports(std::size_t tasks, ReportSink sink)
    : sink_(std::move(sink)), held_(tasks) {}

void OrderedReports::settle(std::size_t task, Report report, bool failed) {
  Held& held = held_[task];
  held.report = std::move(report);
  held.failed = failed;
  // A task settled again replaces its report but is counted once.
  if (!held.settled) ++settled_;
  held.settled = true;
}

void OrderedReports::printReady() {
  for (; next_ < held_.size() && held_[next_].settled; ++next_) {
    Held& held = held_[next_];
    for (const Report::Piece& piece : held.report.pieces) {
      (piece.toStderr ? sink_.err : sink_.out)(piece.text);
    }
    if (held.failed) anyFailed_ = true;
    held.report = {};  // printed: no longer kept
  }
}

}  // namespace kzr::pool

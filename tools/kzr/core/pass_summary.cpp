/*
 * Counts what one display pass draws and turns the counts into a table and a work line.
 * summarisePass() resets the captured state, attaches a PassSummary and runs the pass; each Begin,
 * Vertex and End then reaches onCall(), which keeps running counts and bounds. Totals, view ratio
 * and key presses are worked out from those only when asked for. Encoding and colour are read from
 * capture::state() during the call, so calls must be handled as they happen.
 */
#include "core/pass_summary.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "archive/archive.h"
#include "archive_path/archive_path.h"
#include "capture/text_form.h"
#include "core/diagnostics.h"
#include "core/heap_copy.h"
#include "core/walk_names.h"

namespace kzr::core {

void PassSummary::onCall(const capture::Call& call) {
  switch (call.op) {
    case capture::Op::Begin: {
      // The encoding comes from the walk's state, not from the call, and is kept so that the
      // vertices up to End count under it too.
      int command = capture::state().walk.stripCommand;
      stripEncoding_ = command == CMD_STRIP_FLOAT   ? FLOAT_STRIPS
                       : command == CMD_STRIP_SHORT ? SHORT_STRIPS
                                                    : UNKNOWN_STRIPS;
      ++counts_[stripEncoding_].strips;
      stripVertices_ = 0;
      break;
    }
    case capture::Op::Vertex: countVertex(call); break;
    case capture::Op::End:
      // stripVertices_ restarts at each Begin, so zero here means this strip had no vertex.
      if (stripVertices_ == 0) ++counts_[stripEncoding_].empty;
      break;
    default: break;
  }
}

void PassSummary::countVertex(const capture::Call& call) {
  ++counts_[stripEncoding_].vertices;
  ++stripVertices_;
  const float xyz[3] = {call.real(0), call.real(1), call.real(2)};
  // One infinite or NaN coordinate keeps the whole position out of the box, yet the vertex still
  // counts in the totals and the colours.
  if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2])) {
    ++nonFinite_;
  } else {
    for (int i = 0; i < 3; ++i) {
      // The first finite position sets both bounds; starting from the fields' zeros would pull the
      // origin in, so a lone x of 5 would give 0 .. 5 rather than 5 .. 5.
      low_[i] = anyFinite_ ? std::fmin(low_[i], xyz[i]) : xyz[i];
      high_[i] = anyFinite_ ? std::fmax(high_[i], xyz[i]) : xyz[i];
    }
    anyFinite_ = true;
  }
  // The vertex takes OpenGL's current colour, whichever record set it.
  const std::uint8_t* color = capture::state().attributes.color;
  for (int i = 0; i < 4; ++i) {
    // No first-vertex flag is needed: the bounds start at 255 and 0, the far ends of a byte, so
    // the first colour replaces or equals both.
    if (color[i] < colorLow_[i]) colorLow_[i] = color[i];
    if (color[i] > colorHigh_[i]) colorHigh_[i] = color[i];
  }
  if (color[3] < 255) ++translucent_;
}

// By the command byte that opens a strip of each encoding, as every subcommand names it.
const char* PassSummary::encodingName(Encoding encoding) {
  // The order must match Encoding, whose value is the index.
  const int commands[ENCODINGS] = {CMD_STRIP_FLOAT, CMD_STRIP_SHORT, CMD_END};
  return stripEncodingName(commands[encoding]);
}

PassSummary::StripCounts PassSummary::allStrips() const {
  StripCounts all;
  for (const StripCounts& c : counts_) {
    all.strips += c.strips;
    all.vertices += c.vertices;
    all.empty += c.empty;
  }
  return all;
}

long long PassSummary::vertices() const { return allStrips().vertices; }

// The initial view takes x and y from -128 to 128 and z from -256 to 256.
double PassSummary::viewRatio() const {
  double ratio = 0;
  const double half[3] = {128, 128, 256};
  for (int i = 0; i < 3; ++i) {
    // Measured from the origin, the view's centre, not as the box's width: x from 100 to 192 gives
    // 192 / 128 = 1.5.
    double extent = std::fmax(std::fabs(double{low_[i]}), std::fabs(double{high_[i]}));
    ratio = std::fmax(ratio, extent / half[i]);
  }
  return ratio;
}

// "f" halves the box's image and "h" doubles it, exactly, since both are powers of two.
int PassSummary::fitPresses() const {
  if (!anyFinite_) return 0;
  double ratio = viewRatio();
  // Zero doubled stays zero, so the doubling loop below would never end.
  if (ratio == 0) return 0;
  int presses = 0;
  // A ratio of 5 goes 2.5, 1.25, 0.625 and gives 3; a ratio of 0.2 goes 0.4, 0.8 and gives -2,
  // since 1.6 would no longer fit. Exactly 1 still fits and gives 0.
  if (ratio > 1) {
    while (ratio > 1) ratio /= 2, ++presses;
    return presses;
  }
  while (ratio * 2 <= 1) ratio *= 2, ++presses;
  return -presses;
}

namespace {
void printCounts(std::FILE* out, const char* name, long long strips, long long vertices,
                 long long empty) {
  std::fprintf(out, "%-7s %12lld %12lld %15lld\n", name, strips, vertices, empty);
}
}  // namespace

void PassSummary::printStrips(std::FILE* out) const {
  StripCounts all = allStrips();
  std::fprintf(out, "%-7s %12s %12s %15s\n", "", "strips", "vertices", "without vertex");
  for (Encoding e : {FLOAT_STRIPS, SHORT_STRIPS, UNKNOWN_STRIPS}) {
    const StripCounts& c = counts_[e];
    // Only if a strip's encoding is not known, which the walk's notes rule out.
    if (e == UNKNOWN_STRIPS && c.strips == 0) continue;
    printCounts(out, encodingName(e), c.strips, c.vertices, c.empty);
  }
  printCounts(out, "all", all.strips, all.vertices, all.empty);
}

void PassSummary::printBox(std::FILE* out) const {
  const char* axes[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    if (!anyFinite_) {
      std::fprintf(out, "%-7s none\n", axes[i]);
    } else {
      std::fprintf(out, "%-7s %s .. %s\n", axes[i], capture::formatFloat(low_[i]).c_str(),
                   capture::formatFloat(high_[i]).c_str());
    }
  }
  std::fprintf(out, "%-7s %lld positions, not in the box\n", "inf/nan", nonFinite_);
}

void PassSummary::printColors(std::FILE* out) const {
  const char* channels[4] = {"red", "green", "blue", "alpha"};
  long long all = vertices();
  for (int i = 0; i < 4; ++i) {
    // Without a vertex the bounds still hold their inverted start, 255 to 0.
    if (all == 0) {
      std::fprintf(out, "%-7s none\n", channels[i]);
      continue;
    }
    std::fprintf(out, "%-7s 0x%02x .. 0x%02x", channels[i], colorLow_[i], colorHigh_[i]);
    if (i == 3) std::fprintf(out, ", %lld of %lld vertices translucent", translucent_, all);
    std::fprintf(out, "\n");
  }
}

void PassSummary::printFit(std::FILE* out) const {
  if (!anyFinite_) {
    std::fprintf(out, "%-7s nothing to fit\n", "view");
    return;
  }
  if (viewRatio() == 0) {
    std::fprintf(out, "%-7s fits at every scale (every position is the origin)\n", "view");
    return;
  }
  int presses = fitPresses();
  const char* plural = presses == 1 || presses == -1 ? "" : "es";
  if (presses > 0) {
    std::fprintf(out, "%-7s fits after %d press%s of f\n", "view", presses, plural);
  } else if (presses == 0) {
    std::fprintf(out, "%-7s fits as it starts; a press of h would cut it\n", "view");
  } else {
    std::fprintf(out, "%-7s fits as it starts; up to %d press%s of h keep it whole\n", "view",
                 -presses, plural);
  }
}

void PassSummary::print(std::FILE* out) const {
  printStrips(out);
  printBox(out);
  printColors(out);
  printFit(out);
}

std::string PassSummary::text() const {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return "";
  print(out);
  // The pointer and size from open_memstream are only sure to be current after a flush or close,
  // so the close comes before the read; the buffer is then the caller's to free.
  std::fclose(out);
  std::string table(text, size);
  std::free(text);
  while (!table.empty() && table.back() == '\n') table.pop_back();
  return table;
}

double PassSummary::walkedPerFileByte(std::int64_t fileSize) const {
  // A size of zero gives 0 rather than a division by zero.
  return fileSize > 0 ? static_cast<double>(bytesWalked_) / static_cast<double>(fileSize) : 0;
}

bool PassSummary::walksLong(std::int64_t fileSize) const {
  return core::isLongWalk(bytesWalked_, fileSize);
}

namespace {
// Three digits for small ratios, whole numbers for large ones.
std::string ratio(double value) {
  char text[32];
  // Three digits of %g would turn 1234 into 1.23e+03, so values from 100 up take %.0f.
  std::snprintf(text, sizeof text, value < 100 ? "%.3g" : "%.0f", value);
  return text;
}
}  // namespace

void PassSummary::printWork(std::FILE* out, std::int64_t fileSize) const {
  double perByte =
      fileSize > 0 ? static_cast<double>(vertices()) / static_cast<double>(fileSize) : 0;
  std::fprintf(out, "%-7s %lld bytes walked, %s times the file's %lld; %lld vertices, %s a byte\n",
               "work", static_cast<long long>(bytesWalked_),
               ratio(walkedPerFileByte(fileSize)).c_str(), static_cast<long long>(fileSize),
               vertices(), ratio(perByte).c_str());
}

PassSummary summarisePass() {
  // GL carries its current colour from pass to pass; an earlier archive's must not tint this one.
  capture::resetState();
  readyHeapForCopy(archivePath);
  PassSummary summary;
  // The counter is not restarted here, so the pass's share is the difference of two readings.
  std::int64_t walkedBefore = capture::streamBytes();
  {
    capture::Attach attached(summary);
    displayArchive();
  }
  summary.bytesWalked_ = capture::streamBytes() - walkedBefore;
  return summary;
}

}  // namespace kzr::core

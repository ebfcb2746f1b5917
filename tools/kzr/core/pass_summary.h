// What one display pass draws, summarised from its captured calls: strips and vertices of each
// encoding, the box of the finite positions, the range of the colours the vertices are drawn with,
// how many presses of f (or h) fit the box to the view, and the work of the pass.
#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "capture/capture.h"

namespace kzr::core {

class PassSummary : public capture::Consumer {
 public:
  void onCall(const capture::Call& call) override;

  // The table kzr info prints.
  void print(std::FILE* out) const;
  // The same table as text, without its last newline: a page's caption.
  std::string text() const;
  // The work line: bytes the walk read and vertices it drew, beside the file's size.
  void printWork(std::FILE* out, std::int64_t fileSize) const;
  // The figures of both, for kzr info --json (the keys are listed in docs/kzr.md).
  nlohmann::ordered_json toJson(std::int64_t fileSize) const;
  double walkedPerFileByte(std::int64_t fileSize) const;
  // Whether the pass is one to warn of (core/diagnostics.h).
  bool walksLong(std::int64_t fileSize) const;
  // Presses that make the box fit the initial view: > 0 presses of f needed; < 0 (negated)
  // presses of h that still keep it whole; 0 when it fits as it starts and h would cut it, or
  // when there is nothing to fit.
  int fitPresses() const;

  long long vertices() const;

 private:
  friend PassSummary summarisePass();
  enum Encoding { FLOAT_STRIPS, SHORT_STRIPS, UNKNOWN_STRIPS, ENCODINGS };
  struct StripCounts {
    long long strips = 0, vertices = 0, empty = 0;
  };

  static const char* encodingName(Encoding encoding);
  // The strips of every encoding together.
  StripCounts allStrips() const;
  void countVertex(const capture::Call& call);
  // The largest ratio of the box's extent to the initial view's, over the axes; 0 for a box
  // that is all origin.
  double viewRatio() const;
  void printStrips(std::FILE* out) const;
  void printBox(std::FILE* out) const;
  void printColors(std::FILE* out) const;
  void printFit(std::FILE* out) const;
  nlohmann::ordered_json stripsJson() const;
  nlohmann::ordered_json boxJson() const;
  nlohmann::ordered_json colorsJson() const;
  nlohmann::ordered_json viewJson() const;

  StripCounts counts_[ENCODINGS];
  Encoding stripEncoding_ = UNKNOWN_STRIPS;
  long long stripVertices_ = 0;
  bool anyFinite_ = false;
  float low_[3] = {0, 0, 0}, high_[3] = {0, 0, 0};
  long long nonFinite_ = 0;
  int colorLow_[4] = {255, 255, 255, 255}, colorHigh_[4] = {0, 0, 0, 0};
  long long translucent_ = 0;
  std::int64_t bytesWalked_ = 0;
};

// One display pass of the archive at the viewer's archivePath, summarised as the first pass of a
// new process makes it, whatever passes ran before.
PassSummary summarisePass();

}  // namespace kzr::core

/*
 * Tracks a running pass and an undrawn change separately; a redraw is due only with the change and
 * without the pass. advance() must come before redrawDue(), which does not itself end a pass whose
 * grace has run out.
 */
#include "watch/redraw_schedule.h"

#include <algorithm>

namespace kzr::watch {

void RedrawSchedule::windowShown(Millis now, bool fileReadable) {
  if (passRunning_ && !passOpened_) passGraceEnds_ = fileReadable ? now + OPEN_GRACE : now;
  advance(now);
}

void RedrawSchedule::note(FileEvent event, Millis now) {
  switch (event) {
    case FileEvent::OPENED:
      if (passRunning_) passOpened_ = true;
      return;
    case FileEvent::READ_CLOSED:
      if (passRunning_ && passOpened_) passRunning_ = false;
      return;
    case FileEvent::LOST:
      // The close that would end the pass may be among what was dropped.
      passRunning_ = false;
      break;
    case FileEvent::WRITING:
    case FileEvent::SETTLED: break;
  }
  // Later changes of a burst leave this alone, so they cannot push back the LONGEST_WAIT limit.
  if (!changed_) firstChange_ = now;
  changed_ = true;
  lastChange_ = now;
  settled_ = event != FileEvent::WRITING;
}

void RedrawSchedule::advance(Millis now) {
  if (passRunning_ && !passOpened_ && now >= passGraceEnds_) passRunning_ = false;
}

bool RedrawSchedule::redrawDue(Millis now) const {
  return changed_ && !passRunning_ && now >= dueAt();
}

void RedrawSchedule::redrawAsked(Millis now, bool fileReadable) {
  // Cleared at the request, so a change noted during the pass brings another redraw.
  changed_ = false;
  passRunning_ = true;
  passOpened_ = false;
  passGraceEnds_ = fileReadable ? now + OPEN_GRACE : now;
}

Millis RedrawSchedule::nextCheck() const {
  if (passRunning_) return passOpened_ ? NEVER : passGraceEnds_;
  return changed_ ? dueAt() : NEVER;
}

Millis RedrawSchedule::dueAt() const {
  Millis quiet = settled_ ? SETTLED_QUIET : WRITING_QUIET;
  // Writes at 0, 200 and 400 give min(650, 500) = 500; settling at 400 gives 420.
  return std::min(lastChange_ + quiet, firstChange_ + LONGEST_WAIT);
}

}  // namespace kzr::watch

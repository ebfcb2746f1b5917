// When kzr view --watch asks for a redraw, on a simulated clock: the helper's own loop, which
// wakes only for an event or at the schedule's next check, against a viewer whose every pass
// opens the file at once and closes it a set time after it was asked for.
#include "watch/redraw_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

using kzr::watch::FileEvent;
using kzr::watch::Millis;
using kzr::watch::RedrawSchedule;

struct Viewer {
  Millis pass = 5;    // from the key to the close of the file
  bool opens = true;  // false: its passes never open the file (it never got the key)
  bool readable = true;
};

// The times a redraw is asked for, up to `until`. The window is shown at 0, when the first
// pass starts.
std::vector<Millis> redraws(const std::multimap<Millis, FileEvent>& writes, Viewer viewer,
                            Millis until = 3000) {
  std::multimap<Millis, FileEvent> events = writes;
  auto startPass = [&](Millis at) {
    if (!viewer.opens) return;
    events.emplace(at + 1, FileEvent::OPENED);
    events.emplace(at + viewer.pass, FileEvent::READ_CLOSED);
  };
  RedrawSchedule schedule;
  schedule.windowShown(0, viewer.readable);
  startPass(0);
  std::vector<Millis> asked;
  for (Millis now = 0; now <= until;) {
    for (auto due = events.begin(); due != events.end() && due->first <= now;) {
      schedule.note(due->second, now);
      due = events.erase(due);
    }
    schedule.advance(now);
    if (schedule.redrawDue(now)) {
      asked.push_back(now);
      schedule.redrawAsked(now, viewer.readable);
      startPass(now);
    }
    Millis next = schedule.nextCheck();
    if (!events.empty()) next = std::min(next, events.begin()->first);
    if (next <= now) next = now + 1;  // advance() ends a lapsed grace on the next turn
    if (next == RedrawSchedule::NEVER) break;
    now = next;
  }
  return asked;
}

std::multimap<Millis, FileEvent> every(Millis from, Millis step, Millis to, FileEvent event) {
  std::multimap<Millis, FileEvent> events;
  for (Millis at = from; at <= to; at += step) events.emplace(at, event);
  return events;
}

const FileEvent SETTLED = FileEvent::SETTLED;
const FileEvent WRITING = FileEvent::WRITING;

TEST(RedrawSchedule, AsksOnceTheFileHasSettledAndThePassBeforeHasEnded) {
  struct Case {
    const char* name;
    std::multimap<Millis, FileEvent> writes;
    Viewer viewer;
    std::vector<Millis> expected;
  } cases[] = {
      {"one rename", {{100, SETTLED}}, {}, {120}},
      {"ten writes 5 ms apart", every(100, 5, 145, SETTLED), {}, {165}},
      {"a write during the first pass", {{50, SETTLED}}, {300}, {300}},
      {"writes during a long pass",
       {{100, SETTLED}, {400, SETTLED}, {450, SETTLED}},
       {300},
       {300, 600}},
      {"a writer that keeps the file open", {{100, WRITING}}, {}, {350}},
      {"writes that never pause", every(100, 10, 1000, WRITING), {}, {600, 1110}},
      {"passes that never open the file",
       {{100, SETTLED}, {1500, SETTLED}},
       {5, false},
       {1000, 2000}},
      {"a file that cannot be read",
       {{100, SETTLED}, {200, SETTLED}},
       {5, false, false},
       {120, 220}},
      {"events lost during a long pass", {{100, SETTLED}, {200, FileEvent::LOST}}, {10'000}, {220}},
      {"a stranger's open and read while nothing changed",
       {{100, FileEvent::OPENED}, {110, FileEvent::READ_CLOSED}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redraws(c.writes, c.viewer), c.expected) << c.name;
  }
}

}  // namespace

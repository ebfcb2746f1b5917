// When the watcher asks the viewer's window for a redraw: what the folder's events say about the
// archive's file, turned into "now" or "not yet", with no clock or system call of its own.
//
// A redraw is asked for once the file has settled (closed after writing, renamed, removed) and
// a short quiet spell has passed, so that a burst of writes gives one redraw; and only once the
// viewer has had the pass asked for before, so that a long pass is never asked for again while
// it runs. A pass is seen to end when the viewer closes the file it opened for it.
#pragma once

#include <cstdint>

namespace kzr::watch {

using Millis = std::int64_t;  // on a steady clock

enum class FileEvent {
  WRITING,      // written to, or created: more is likely to follow before the writer closes it
  SETTLED,      // closed after writing, renamed to or away, removed, its mode changed
  OPENED,       // opened by someone, the viewer's pass among others
  READ_CLOSED,  // closed by a reader: the viewer's pass, once it has opened the file
  LOST,         // events were dropped: all that is known is that something may have changed
};

class RedrawSchedule {
 public:
  // After a settling event: further writes of a burst come within this.
  static constexpr Millis SETTLED_QUIET = 20;
  // After writes with no close: a writer that keeps the file open is drawn when it pauses.
  static constexpr Millis WRITING_QUIET = 250;
  // Writes that never pause are still drawn this long after the first of them.
  static constexpr Millis LONGEST_WAIT = 500;
  // A pass that does not open the file within this (it vanished, or the viewer never got the
  // key) is taken as done, so that the watcher cannot stall.
  static constexpr Millis OPEN_GRACE = 1000;
  static constexpr Millis NEVER = INT64_MAX;

  // The viewer's first pass counts as under way from the start; its grace begins once the
  // window is on screen.
  void windowShown(Millis now, bool fileReadable);
  void note(FileEvent event, Millis now);
  // Ends a pass whose grace has run out.
  void advance(Millis now);

  bool passRunning() const { return passRunning_; }
  // A change not yet drawn, quiet long enough, and no pass running.
  bool redrawDue(Millis now) const;
  // A pass was asked for; one on an unreadable file never opens it, and is done at once.
  void redrawAsked(Millis now, bool fileReadable);
  // When advance() or redrawDue() may next give another answer without a new event.
  Millis nextCheck() const;

 private:
  Millis dueAt() const;

  bool passRunning_ = true;
  bool passOpened_ = false;
  Millis passGraceEnds_ = NEVER;
  bool changed_ = false;
  bool settled_ = false;
  Millis firstChange_ = 0;
  Millis lastChange_ = 0;
};

}  // namespace kzr::watch

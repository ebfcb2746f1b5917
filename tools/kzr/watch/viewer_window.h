// The viewer's window on its X display, and keys typed into it as a user types them.
//
// The window is the viewer's own, so that no other program's window is ever typed into: one that
// the X server says a client with the viewer's process id made (its X-Resource extension), or
// one whose _NET_WM_PID is the viewer's process and whose WM_CLIENT_MACHINE is this host (GLUT
// sets both under a window manager; without one, only the server tells). Keys are sent to that
// window alone with XSendEvent, which GLUT takes as it takes the keyboard's.
#pragma once

#include <sys/types.h>

#include <array>
#include <string>

// Xlib's types, without its macros in every file that includes this one.
typedef struct _XDisplay Display;
typedef unsigned long XID;

namespace kzr::watch {

class ViewerWindow {
 public:
  // Connects to `displayName`, or to $DISPLAY when it is empty.
  explicit ViewerWindow(const std::string& displayName);
  ~ViewerWindow();
  ViewerWindow(const ViewerWindow&) = delete;
  ViewerWindow& operator=(const ViewerWindow&) = delete;

  bool connected() const { return display_ != nullptr; }
  // Looks for the window of process `viewer`; true once it is known and on screen.
  bool find(pid_t viewer);
  bool found() const { return window_ != 0; }
  // Each byte as the key that types it (with Shift or Control as the keymap needs); a byte that
  // no key types goes as STAND_IN (or, on a keymap without one, another byte that is no
  // lower-case letter), which the viewer takes alike: it clears and redraws.
  void type(const std::string& keys);

  // Typed to ask for a redraw: a character key that moves no view.
  static constexpr char STAND_IN = ' ';

 private:
  struct Key {
    unsigned char code = 0;  // 0: no key types the byte
    unsigned int state = 0;
  };

  void learnKeymap();
  bool isViewers(XID window) const;
  void send(const Key& key) const;

  Display* display_ = nullptr;
  pid_t viewer_ = 0;
  XID window_ = 0;
  std::string host_;
  std::array<Key, 256> keys_{};
  Key standIn_;
  bool serverKnowsPids_ = false;
};

}  // namespace kzr::watch

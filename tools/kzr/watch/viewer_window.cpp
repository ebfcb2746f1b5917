#include "watch/viewer_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace kzr::watch {

namespace {

// A window that goes between two requests (the viewer closing) is no reason to end.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// The 32-bit items of a property, as Xlib hands them (in longs); empty when it has none.
std::vector<unsigned long> longsOf(Display* display, Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom property = XInternAtom(display, name, True);
  std::vector<unsigned long> values;
  if (property == None ||
      XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, False, type, &actual, &format,
                         &count, &after, &data) != Success) {
    return values;
  }
  if (actual == type && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

void addChildren(Display* display, Window parent, std::vector<Window>& out) {
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return;
  out.insert(out.end(), children, children + count);
  if (children != nullptr) XFree(children);
}

// The window manager's list of the windows it manages; else the top-level windows and those a
// window manager's frames hold.
std::vector<Window> candidates(Display* display) {
  Window root = DefaultRootWindow(display);
  std::vector<unsigned long> managed = longsOf(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
  std::vector<Window> windows(managed.begin(), managed.end());
  if (!windows.empty()) return windows;
  addChildren(display, root, windows);
  for (std::size_t i = 0, top = windows.size(); i < top; ++i) {
    addChildren(display, windows[i], windows);
  }
  return windows;
}

// Process ids of clients, told by the server itself, come with version 1.2.
bool hasClientIds(Display* display) {
  int event = 0, error = 0, major = 0, minor = 0;
  return XResQueryExtension(display, &event, &error) && XResQueryVersion(display, &major, &minor) &&
         (major > 1 || (major == 1 && minor >= 2));
}

// One client to ask the server about, in the X-Resource library's own type, taken from the
// query that takes it.
template <typename Asked>
Asked askedOf(int (*query)(Display*, long, Asked*, long*, XResClientIdValue**));
using ClientAsked = decltype(askedOf(&XResQueryClientIds));

// The process of the client that made `window`, as the server knows it; 0 when it does not
// (a client from another host).
pid_t serverPidOf(Display* display, Window window) {
  ClientAsked asked{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &asked, &count, &values) != Success) return 0;
  pid_t pid = 0;
  // Only a value that is a process id gives one; any other gives -1.
  for (long i = 0; i < count && pid <= 0; ++i) pid = XResGetClientPid(&values[i]);
  XResClientIdsDestroy(count, values);
  return pid > 0 ? pid : 0;
}

bool isViewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

}  // namespace

ViewerWindow::ViewerWindow(const std::string& displayName) : host_(hostName()) {
  display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (display_ == nullptr) return;
  XSetErrorHandler(ignoreError);
  serverKnowsPids_ = hasClientIds(display_);
  learnKeymap();
}

ViewerWindow::~ViewerWindow() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

// Which key and modifiers type each byte, as GLUT will read it back (XLookupString).
void ViewerWindow::learnKeymap() {
  int first = 0, last = 0;
  XDisplayKeycodes(display_, &first, &last);
  const unsigned int states[] = {0, ShiftMask, ControlMask, ShiftMask | ControlMask};
  for (unsigned int state : states) {
    for (int code = first; code <= last && code <= UCHAR_MAX; ++code) {
      XKeyEvent event{};
      event.type = KeyPress;
      event.display = display_;
      event.keycode = static_cast<unsigned int>(code);
      event.state = state;
      char text[8];
      KeySym symbol = NoSymbol;
      if (XLookupString(&event, text, sizeof text, &symbol, nullptr) != 1) continue;
      Key& key = keys_[static_cast<unsigned char>(text[0])];
      if (key.code == 0) key = {static_cast<unsigned char>(code), state};
    }
  }
  // Every key that moves the view is a lower-case letter.
  standIn_ = keys_[static_cast<unsigned char>(STAND_IN)];
  for (int byte = 0; standIn_.code == 0 && byte <= UCHAR_MAX; ++byte) {
    if (byte < 'a' || byte > 'z') standIn_ = keys_[static_cast<std::size_t>(byte)];
  }
}

bool ViewerWindow::isViewers(XID window) const {
  if (serverKnowsPids_ && serverPidOf(display_, window) == viewer_) return true;
  // Else the window's own word, which GLUT gives under a window manager: also where the
  // server sees another process for the viewer (a connection forwarded over ssh).
  std::vector<unsigned long> pid = longsOf(display_, window, "_NET_WM_PID", XA_CARDINAL);
  if (pid.size() != 1 || pid[0] != static_cast<unsigned long>(viewer_)) return false;
  XTextProperty machine{};
  if (XGetWMClientMachine(display_, window, &machine) == 0 || machine.value == nullptr) {
    return false;
  }
  std::string name(reinterpret_cast<const char*>(machine.value), machine.nitems);
  XFree(machine.value);
  return name == host_;
}

bool ViewerWindow::find(pid_t viewer) {
  if (display_ == nullptr) return false;
  viewer_ = viewer;
  for (Window window : candidates(display_)) {
    if (isViewers(window) && isViewable(display_, window)) {
      window_ = window;
      return true;
    }
  }
  return false;
}

void ViewerWindow::type(const std::string& keys) {
  // A window id is only ever checked as the viewer's own just before it is typed into.
  if (display_ == nullptr || window_ == 0 || !isViewers(window_)) return;
  for (unsigned char byte : keys) send(keys_[byte].code != 0 ? keys_[byte] : standIn_);
  XFlush(display_);
}

void ViewerWindow::send(const Key& key) const {
  if (key.code == 0) return;
  XEvent event{};
  XKeyEvent& press = event.xkey;
  press.type = KeyPress;
  press.display = display_;
  press.window = window_;
  press.root = DefaultRootWindow(display_);
  press.time = CurrentTime;
  press.state = key.state;
  press.keycode = key.code;
  press.same_screen = True;
  XSendEvent(display_, window_, False, KeyPressMask, &event);
  press.type = KeyRelease;
  XSendEvent(display_, window_, False, KeyReleaseMask, &event);
}

}  // namespace kzr::watch

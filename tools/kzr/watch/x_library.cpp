// Xlib and its resource extension, loaded when kzr view first calls them rather than at every
// start of kzr: only the window's helper needs X, and linking it costs every other subcommand
// the loading of eight libraries. Each function the helper calls is defined here under its own
// name and hands on to the library's. A library that cannot be loaded acts as X with no
// display: XOpenDisplay gives none and the extension is missing.
//
// The Debian package names both libraries in its Depends (dist/package.cmake), which
// dpkg-shlibdeps cannot see.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <dlfcn.h>

namespace {

void* library(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* x11() {
  static void* const handle = library("libX11.so.6");
  return handle;
}

void* xRes() {
  static void* const handle = library("libXRes.so.1");
  return handle;
}

void* symbolOf(void* handle, const char* name) {
  return handle != nullptr ? ::dlsym(handle, name) : nullptr;
}

template <typename Function>
struct Forward;

template <typename Result, typename... Arguments>
struct Forward<Result (*)(Arguments...)> {
  static Result call(void* address, Arguments... arguments) {
    if (address == nullptr) return Result();
    return reinterpret_cast<Result (*)(Arguments...)>(address)(arguments...);
  }
};

}  // namespace

// The library's function of the same name, looked up once.
#define KZR_X_FORWARD(handle, name, ...)                  \
  static void* const address = symbolOf(handle(), #name); \
  return Forward<decltype(&::name)>::call(address, __VA_ARGS__)

Display* XOpenDisplay(const char* name) { KZR_X_FORWARD(x11, XOpenDisplay, name); }
int XCloseDisplay(Display* display) { KZR_X_FORWARD(x11, XCloseDisplay, display); }
int XDisplayKeycodes(Display* display, int* low, int* high) {
  KZR_X_FORWARD(x11, XDisplayKeycodes, display, low, high);
}
int XFlush(Display* display) { KZR_X_FORWARD(x11, XFlush, display); }
int XFree(void* data) { KZR_X_FORWARD(x11, XFree, data); }
Status XGetWMClientMachine(Display* display, Window window, XTextProperty* text) {
  KZR_X_FORWARD(x11, XGetWMClientMachine, display, window, text);
}
Status XGetWindowAttributes(Display* display, Window window, XWindowAttributes* attributes) {
  KZR_X_FORWARD(x11, XGetWindowAttributes, display, window, attributes);
}
int XGetWindowProperty(Display* display, Window window, Atom property, long offset, long length,
                       Bool remove, Atom type, Atom* typeReturned, int* format,
                       unsigned long* items, unsigned long* bytesAfter, unsigned char** value) {
  KZR_X_FORWARD(x11, XGetWindowProperty, display, window, property, offset, length, remove, type,
                typeReturned, format, items, bytesAfter, value);
}
Atom XInternAtom(Display* display, const char* name, Bool onlyIfExists) {
  KZR_X_FORWARD(x11, XInternAtom, display, name, onlyIfExists);
}
int XLookupString(XKeyEvent* event, char* buffer, int size, KeySym* keysym,
                  XComposeStatus* status) {
  KZR_X_FORWARD(x11, XLookupString, event, buffer, size, keysym, status);
}
Status XQueryTree(Display* display, Window window, Window* root, Window* parent, Window** children,
                  unsigned int* count) {
  KZR_X_FORWARD(x11, XQueryTree, display, window, root, parent, children, count);
}
Status XSendEvent(Display* display, Window window, Bool propagate, long mask, XEvent* event) {
  KZR_X_FORWARD(x11, XSendEvent, display, window, propagate, mask, event);
}
XErrorHandler XSetErrorHandler(XErrorHandler handler) {
  KZR_X_FORWARD(x11, XSetErrorHandler, handler);
}

Bool XResQueryExtension(Display* display, int* eventBase, int* errorBase) {
  KZR_X_FORWARD(xRes, XResQueryExtension, display, eventBase, errorBase);
}
Status XResQueryVersion(Display* display, int* major, int* minor) {
  KZR_X_FORWARD(xRes, XResQueryVersion, display, major, minor);
}
Status XResQueryClientIds(Display* display, long queryCount, XResClientIdSpec* queries,
                          long* idCount, XResClientIdValue** ids) {
  KZR_X_FORWARD(xRes, XResQueryClientIds, display, queryCount, queries, idCount, ids);
}
pid_t XResGetClientPid(XResClientIdValue* value) { KZR_X_FORWARD(xRes, XResGetClientPid, value); }
void XResClientIdsDestroy(long count, XResClientIdValue* ids) {
  KZR_X_FORWARD(xRes, XResClientIdsDestroy, count, ids);
}

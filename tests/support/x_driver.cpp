/*
 * Acts on windows of an X server through one Display connection, and moves pixels between windows,
 * Pictures and PNG files. A caller opens the display first, which also installs the error handler
 * that the other calls rely on: a request on a vanished window then returns a failure, which they
 * turn into 0, false or an empty value. findWindow supplies the window that the typing, grabbing
 * and closing functions take. Those that send input or events end with XSync, so the server has
 * handled their requests by the time they return.
 */
#include "x_driver.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <stdexcept>

namespace xdrive {

namespace {

// A window that vanishes between two requests is an expected event here, not a reason to exit.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// Scales one colour field of a pixel to 0-255. With mask 0xF800 the shift is 11 and the top value
// 31, so a field of 16 becomes 16 * 255 / 31 = 131. A zero mask returns early, as it has no lowest
// bit to find and would lead to a division by zero.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = __builtin_ctzl(mask);
  unsigned long top = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / top);
}

// Lists the whole tree below `parent`, each window ahead of its own descendants. A window that has
// gone by the time it is queried adds no children, and the walk goes on.
void collectWindows(Display* display, Window parent, std::vector<Window>& out) {
  Window root, up;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return;
  for (unsigned int i = 0; i < count; ++i) {
    out.push_back(children[i]);
    collectWindows(display, children[i], out);
  }
  if (children != nullptr) XFree(children);
}

}  // namespace

Picture filledPicture(int width, int height, Rgb color) {
  return {width, height, std::vector<Rgb>(static_cast<std::size_t>(width * height), color)};
}

Display* openDisplay(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) throw std::runtime_error("cannot open display " + name);
  // The handler holds for the whole process, not just for this display. Xlib's default one would
  // exit on the first error.
  XSetErrorHandler(ignoreError);
  return display;
}

Window findWindow(Display* display, const std::string& title) {
  std::vector<Window> windows;
  collectWindows(display, DefaultRootWindow(display), windows);
  // Nested windows are searched too, and the first match in tree order wins.
  for (Window window : windows) {
    if (titleOf(display, window) == title) return window;
  }
  return 0;
}

bool isViewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

Geometry geometryOf(Display* display, Window window) {
  XWindowAttributes attributes;
  // All zeros for a window that is gone, which grab takes as nothing to read.
  if (XGetWindowAttributes(display, window, &attributes) == 0) return {};
  Geometry geometry{0, 0, attributes.width, attributes.height};
  Window child;
  // The attributes give a position relative to the parent window, so the window's own origin is
  // translated to the root instead.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &geometry.x, &geometry.y,
                        &child);
  return geometry;
}

std::string titleOf(Display* display, Window window) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) == 0 || name == nullptr) return {};
  std::string title = name;
  XFree(name);
  return title;
}

Picture grab(Display* display, Window window) {
  Geometry geometry = geometryOf(display, window);
  if (geometry.width <= 0 || geometry.height <= 0) return {};
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(geometry.width),
                            static_cast<unsigned>(geometry.height), AllPlanes, ZPixmap);
  // XGetImage also fails for a window that is not viewable; the error handler lets it return null
  // here.
  if (image == nullptr) return {};
  Picture picture = filledPicture(geometry.width, geometry.height, {});
  for (int y = 0; y < geometry.height; ++y) {
    for (int x = 0; x < geometry.width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      picture.at(x, y) = {channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                          channel(pixel, image->blue_mask)};
    }
  }
  XDestroyImage(image);
  return picture;
}

void typeKey(Display* display, Window focus, unsigned long keysym) {
  KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) throw std::runtime_error("no key types keysym " + std::to_string(keysym));
  // The key's first, unshifted symbol decides: 'a' and 'A' share a key whose first symbol is 'a',
  // so only 'A' needs Shift.
  bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != keysym;
  KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  // No window manager gives the window the focus, so the driver does, as a click would.
  XSetInputFocus(display, focus, RevertToPointerRoot, CurrentTime);
  if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XSync(display, False);
}

void requestClose(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server sends the event to the client that created the window.
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

void coverAndUncover(Display* display, const Geometry& area, Rgb color) {
  XSetWindowAttributes attributes{};
  // Keeps a window manager from redirecting the map request or framing the cover, so it lies
  // exactly over `area`.
  attributes.override_redirect = True;
  // The server's 24-bit TrueColor visual lays red, green and blue out as 0xRRGGBB.
  attributes.background_pixel = (static_cast<unsigned long>(color.r) << 16) |
                                (static_cast<unsigned long>(color.g) << 8) | color.b;
  Window cover = XCreateWindow(display, DefaultRootWindow(display), area.x, area.y,
                               static_cast<unsigned>(area.width),
                               static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, cover);
  XSync(display, False);
  XDestroyWindow(display, cover);
  XSync(display, False);
}

bool savePng(const Picture& picture, const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 means rows packed without gaps, which is how Picture holds its three-byte
  // pixels.
  return png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(), 0, nullptr) != 0;
}

Picture loadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
  // Set after the header is read, since that call fills in the file's own format; the value set
  // here asks for conversion to RGB. The size it found is needed for the buffer before the pixels
  // can be read.
  image.format = PNG_FORMAT_RGB;
  Picture picture =
      filledPicture(static_cast<int>(image.width), static_cast<int>(image.height), {});
  if (png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) == 0) return {};
  return picture;
}

}  // namespace xdrive

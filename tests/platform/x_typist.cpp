// The X test extension behind XTypist.
#include "tests/platform/x_typist.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace ironfury::testing {

namespace {
::Display* x(void* d) { return static_cast<::Display*>(d); }
}  // namespace

// XOpenDisplay gives null when no server answers; only the destructor checks for that itself, so
// the other methods need ok() to be true.
XTypist::XTypist() : display_(XOpenDisplay(nullptr)) {}

XTypist::~XTypist() {
  if (display_) XCloseDisplay(x(display_));
}

void XTypist::keyCode(int code, bool down) {
  XTestFakeKeyEvent(x(display_), static_cast<unsigned>(code), down ? True : False, CurrentTime);
  // Xlib buffers requests; without the flush the key could sit there until some later call.
  XFlush(x(display_));
}

void XTypist::key(const std::string& keysym, bool down) {
  // Only the key is looked up, not its shift level: a symbol that needs Shift needs that key held
  // by a call of its own.
  keyCode(XKeysymToKeycode(x(display_), XStringToKeysym(keysym.c_str())), down);
}

void XTypist::movePointer(int px, int py) {
  // Screen -1 means the one the pointer is on now.
  XTestFakeMotionEvent(x(display_), -1, px, py, CurrentTime);
  XFlush(x(display_));
}

bool XTypist::focus(const std::string& title) {
  ::Display* d = x(display_);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // Looks only at the root's direct children; the title must match in full.
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (title == name) {
        XSetInputFocus(d, children[i], RevertToParent, CurrentTime);
        // Waits until the server has handled the focus change, so keys sent next go to this
        // window.
        XSync(d, False);
        found = true;
      }
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace ironfury::testing

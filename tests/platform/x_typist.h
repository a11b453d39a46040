// Test helper: real key presses and pointer motion through the X server's test extension, on a
// connection of its own, kept apart from the game's headers (Xlib's names clash with ours).
#pragma once

#include <memory>
#include <string>

namespace ironfury::testing {

class XTypist {
 public:
  // Connects to $DISPLAY; check ok() before use.
  XTypist();
  ~XTypist();
  XTypist(const XTypist&) = delete;
  XTypist& operator=(const XTypist&) = delete;

  bool ok() const { return display_ != nullptr; }
  // Presses or releases the key of X key code `code`, or of key symbol `keysym` ("2", "ISO_Level3_Shift").
  void key(const std::string& keysym, bool down);
  void keyCode(int code, bool down);
  // Moves the pointer to (x, y) on the screen.
  void movePointer(int x, int y);
  // Gives the keyboard to the top-level window of this title; false when there is none yet.
  bool focus(const std::string& title);

 private:
  void* display_ = nullptr;
};

}  // namespace ironfury::testing

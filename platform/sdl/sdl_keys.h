// Turns SDL keyboard events into the game's key texts. Pure, so it can be tested with pushed events.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "display/keyboard.h"

namespace ironfury {

// What one SDL event means to the game.
struct KeyEventResult {
  std::vector<KeyText> keys;      // in the order typed
  bool toggleFullscreen = false;  // Alt+Enter: never handed to the game
};

// Printable characters come from text events, each character as its code
// page 437 byte (none where the code page lacks it); keys without a
// character from key-downs, as character 0 and the PC scan code. One press
// gives one key text: the stray text of an Alt chord is dropped.
class KeyMapper {
 public:
  KeyEventResult map(const SDL_Event& event);

 private:
  KeyEventResult keyDown(const SDL_KeyboardEvent& key);
  bool dropText_ = false;
  SDL_Keycode dropFor_ = SDLK_UNKNOWN;
};

}  // namespace ironfury

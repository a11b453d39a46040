// Test and bench support: SDL's virtual joysticks standing in for gamepads.
#pragma once

#include <SDL.h>

namespace ironfury::testing {

// Attaches a virtual joystick with every button and axis of a game controller, in the same
// order; its device index, or -1. `update` runs each time SDL reads it.
inline int attachVirtualController(const char* name, void* userdata = nullptr, void (*update)(void*) = nullptr) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
  desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
  desc.name = name;
  desc.userdata = userdata;
  desc.Update = update;
  return SDL_JoystickAttachVirtualEx(&desc);
}

// A pad driven from inside the program has no device node to wake the window: it tells it with
// an event, as the window's rest expects of such a pad.
inline void tellWindow() {
  SDL_Event moved{};
  moved.type = SDL_USEREVENT;
  SDL_PushEvent(&moved);
}

// A plugged-in pad whose buttons are pressed from here.
class PressedPad {
 public:
  explicit PressedPad(const char* name) {
    const int index = attachVirtualController(name);
    joystick_ = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  }
  ~PressedPad() {
    if (!joystick_) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
    SDL_JoystickClose(joystick_);
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
  }
  PressedPad(const PressedPad&) = delete;
  PressedPad& operator=(const PressedPad&) = delete;
  bool attached() const { return joystick_ != nullptr; }
  void set(SDL_GameControllerButton b, bool down) {
    SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0);
    tellWindow();
  }

 private:
  SDL_Joystick* joystick_ = nullptr;
};

}  // namespace ironfury::testing

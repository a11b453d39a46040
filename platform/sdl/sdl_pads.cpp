// The SDL side of the gamepads: the controllers behind the pads and their events, by button place.
#include "platform/sdl/sdl_pads.h"

#include <string>

namespace ironfury {

namespace {

std::optional<PadButton> padButton(Uint8 button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return PadButton::South;
    case SDL_CONTROLLER_BUTTON_B: return PadButton::East;
    case SDL_CONTROLLER_BUTTON_X: return PadButton::West;
    case SDL_CONTROLLER_BUTTON_Y: return PadButton::North;
    case SDL_CONTROLLER_BUTTON_BACK: return PadButton::Back;
    case SDL_CONTROLLER_BUTTON_GUIDE: return PadButton::Guide;
    case SDL_CONTROLLER_BUTTON_START: return PadButton::Start;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return PadButton::LeftStick;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return PadButton::RightStick;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return PadButton::LeftShoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return PadButton::RightShoulder;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return PadButton::DpadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return PadButton::DpadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return PadButton::DpadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return PadButton::DpadRight;
    default: return button < SDL_CONTROLLER_BUTTON_MAX ? std::optional(PadButton::Other) : std::nullopt;
  }
}

PadAxis padAxis(Uint8 axis) {
  if (axis == SDL_CONTROLLER_AXIS_LEFTX) return PadAxis::LeftX;
  if (axis == SDL_CONTROLLER_AXIS_LEFTY) return PadAxis::LeftY;
  if (axis == SDL_CONTROLLER_AXIS_RIGHTX) return PadAxis::RightX;
  if (axis == SDL_CONTROLLER_AXIS_RIGHTY) return PadAxis::RightY;
  if (axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT) return PadAxis::LeftTrigger;
  if (axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) return PadAxis::RightTrigger;
  return PadAxis::Other;
}

}  // namespace

void mapSdlPadEvent(PadMapper& mapper, const SDL_Event& event, Time now, PadOutput& out) {
  switch (event.type) {
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (const auto button = padButton(event.cbutton.button)) {
        mapper.button(event.cbutton.which, *button, event.type == SDL_CONTROLLERBUTTONDOWN, now, out);
      }
      break;
    case SDL_CONTROLLERAXISMOTION: mapper.axis(event.caxis.which, padAxis(event.caxis.axis), event.caxis.value, now, out); break;
    default: break;
  }
}

SdlPads::SdlPads(Say say) : say_(std::move(say)) {
  // Face buttons by their place on the pad, whatever letters its maker printed on them.
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    say_(std::string("no gamepads: ") + SDL_GetError());
    return;
  }
  started_ = true;
}

SdlPads::~SdlPads() {
  for (const auto& [id, controller] : controllers_) SDL_GameControllerClose(controller);
  if (started_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void SdlPads::openNew(PadOutput& out) {
  // An added pad's index is stale once another pad comes or goes before the event is read: open
  // whatever is new in SDL's list instead, in its order, which is the order the pads came in.
  SDL_LockJoysticks();
  for (int index = 0; index < SDL_NumJoysticks(); ++index) {
    if (!SDL_IsGameController(index) || controllers_.count(SDL_JoystickGetDeviceInstanceID(index)) != 0) continue;
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    if (!controller) {
      say_(std::string("a gamepad could not be opened: ") + SDL_GetError());
      continue;
    }
    const PadId id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    controllers_.emplace(id, controller);
    const char* name = SDL_GameControllerName(controller);
    mapper_.connected(id, name ? name : "", out);
  }
  SDL_UnlockJoysticks();
}

void SdlPads::closed(PadId pad, PadOutput& out) {
  const auto it = controllers_.find(pad);
  if (it == controllers_.end()) return;
  SDL_GameControllerClose(it->second);
  controllers_.erase(it);
  mapper_.removed(pad, out);
}

void SdlPads::deliver(PadOutput& out, std::vector<KeyText>& typed) {
  for (const std::string& line : out.lines) say_(line);
  // They join the keyboard's keys; the game's buffer drops what it has no room for.
  for (KeyText& key : out.keys) typed.push_back(std::move(key));
}

bool SdlPads::handle(const SDL_Event& event, Time now, std::vector<KeyText>& typed) {
  PadOutput out;
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED: openNew(out); break;
    case SDL_CONTROLLERDEVICEREMOVED: closed(event.cdevice.which, out); break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION: mapSdlPadEvent(mapper_, event, now, out); break;
    // The joystick layer's own view of the same pads.
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_JOYAXISMOTION:
    case SDL_JOYBALLMOTION:
    case SDL_JOYHATMOTION:
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
    case SDL_JOYBATTERYUPDATED:
    case SDL_CONTROLLERDEVICEREMAPPED:
    case SDL_CONTROLLERTOUCHPADDOWN:
    case SDL_CONTROLLERTOUCHPADMOTION:
    case SDL_CONTROLLERTOUCHPADUP:
    case SDL_CONTROLLERSENSORUPDATE: break;
    default: return false;
  }
  deliver(out, typed);
  return true;
}

void SdlPads::repeat(Time now, std::vector<KeyText>& typed) {
  if (mapper_.empty()) return;
  PadOutput out;
  mapper_.repeat(now, out);
  deliver(out, typed);
}

}  // namespace ironfury

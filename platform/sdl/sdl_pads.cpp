// The SDL side of the gamepads: the controllers behind the pads and their events, by button place.
#include "platform/sdl/sdl_pads.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace ironfury {

namespace {

// Where pads' device nodes come and go.
constexpr const char* kDeviceFolder = "/dev/input";
// After a node came or went, SDL is looked at this long: its own notice of the pad comes later.
constexpr Time kHotplugLook = 3 * kTimeUnitsPerSecond;

// Reads all that waits; false when the descriptor is dead (its device gone).
bool emptyDescriptor(int fd) {
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
  }
  return got == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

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
  folderWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (folderWatch_ >= 0 && inotify_add_watch(folderWatch_, kDeviceFolder, IN_CREATE | IN_DELETE | IN_ATTRIB) < 0) {
    close(folderWatch_);  // no such folder: no pads plugged in to wake for
    folderWatch_ = -1;
  }
}

SdlPads::~SdlPads() {
  for (const auto& [id, fd] : nodes_) close(fd);
  if (folderWatch_ >= 0) close(folderWatch_);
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
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    const PadId id = SDL_JoystickInstanceID(joystick);
    controllers_.emplace(id, controller);
    const char* path = SDL_JoystickPath(joystick);
    const int node = path ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (node >= 0) {
      nodes_.emplace(id, node);
    } else if (!SDL_JoystickIsVirtual(index)) {
      unwatchedPads_.emplace(id, true);
      ++unwatched_;
    }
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
  if (const auto node = nodes_.find(pad); node != nodes_.end()) {
    close(node->second);
    nodes_.erase(node);
  }
  if (unwatchedPads_.erase(pad) != 0) --unwatched_;
  mapper_.removed(pad, out);
}

void SdlPads::descriptors(std::vector<int>& fds) const {
  for (const auto& [id, fd] : nodes_) fds.push_back(fd);
  if (folderWatch_ >= 0) fds.push_back(folderWatch_);
}

void SdlPads::drain(int fd, Time now) {
  if (fd == folderWatch_) {
    emptyDescriptor(fd);
    lookUntil_ = now + kHotplugLook;
    return;
  }
  for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
    if (it->second != fd || emptyDescriptor(fd)) continue;
    // An unplugged pad's node stays readable until SDL lets the pad go: looked at until then.
    close(fd);
    unwatchedPads_.emplace(it->first, true);
    ++unwatched_;
    nodes_.erase(it);
    return;
  }
}

void SdlPads::deliver(PadOutput& out, std::vector<KeyText>& typed) {
  for (const std::string& line : out.lines) say_(line);
  // They join the keyboard's keys; the game's buffer drops what it has no room for.
  for (KeyText& key : out.keys) typed.push_back(std::move(key));
}

void SdlPads::playOnly(int fighter) {
  PadOutput out;
  mapper_.playOnly(fighter, out);
  for (const std::string& line : out.lines) say_(line);
}

bool SdlPads::handle(const SDL_Event& event, Time now, std::vector<KeyText>& typed) {
  PadOutput out;
  switch (event.type) {
    // A joystick's coming also counts: its controller event is made from a device index that
    // may be stale by the time the event is seen, and then never comes.
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_JOYDEVICEADDED: openNew(out); break;
    case SDL_CONTROLLERDEVICEREMOVED: closed(event.cdevice.which, out); break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION: mapSdlPadEvent(mapper_, event, now, out); break;
    // The joystick layer's own view of the same pads.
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

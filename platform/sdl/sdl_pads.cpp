// The gamepads: who plays with which, what each button types, and the SDL controllers behind them.
#include "platform/sdl/sdl_pads.h"

#include <algorithm>

namespace ironfury {

namespace {

// What a fighter's player types for each action, as the controls screen lists them.
struct FighterKeys {
  std::string_view left, right, punch, highPunch, kick, lowKick;
};
constexpr std::array<FighterKeys, 2> kFighterKeys{{
    {"a", "s", "q", "z", "w", "x"},
    {"4", "6", "8", "/", "2", "0"},
}};

// The menu's keys, by direction (up, down, left, right), and its choosing key.
constexpr std::array<std::string_view, 4> kMenuDirectionKeys{"8", "2", "4", "6"};
constexpr std::string_view kMenuChoose = "5";
constexpr std::string_view kEsc = "\x1b";
// Any key ends such a screen; a space is one that no other screen acts on.
constexpr std::string_view kAnyKey = " ";

constexpr std::size_t kLongestName = 64;

// A pad's name comes from the device: only printable ASCII of it reaches the terminal.
std::string printableName(std::string_view name) {
  std::string out;
  for (const char c : name.substr(0, kLongestName)) out += c >= 0x20 && c < 0x7f ? c : '?';
  return out.empty() ? "unnamed" : out;
}

std::string describe(PadId id, std::string_view name) {
  return "gamepad " + std::to_string(id) + " (" + std::string(name) + ")";
}

// The stick's state after an axis moved to `value`: -1, 0 or 1, with the dead zone's hysteresis.
int stickState(int current, int value) {
  const int sign = value < 0 ? -1 : 1;
  const int magnitude = value < 0 ? -value : value;
  if (magnitude >= kStickPressed) return sign;
  if (magnitude < kStickReleased || sign != current) return 0;
  return current;
}

}  // namespace

PadMapper::Pad* PadMapper::find(PadId pad) {
  const auto it = std::find_if(pads_.begin(), pads_.end(), [pad](const Pad& p) { return p.id == pad; });
  return it == pads_.end() ? nullptr : &*it;
}

std::array<bool, 4> PadMapper::held(const Pad& pad) {
  return {pad.dpad[0] || pad.stickY < 0, pad.dpad[1] || pad.stickY > 0, pad.dpad[2] || pad.stickX < 0,
          pad.dpad[3] || pad.stickX > 0};
}

int PadMapper::fighterOf(PadId pad) const {
  for (const Pad& p : pads_) {
    if (p.id == pad) return p.fighter;
  }
  return 0;
}

void PadMapper::connected(PadId pad, std::string_view name, PadOutput& out) {
  if (find(pad)) return;
  Pad added;
  added.id = pad;
  added.name = printableName(name);
  for (int fighter = 1; fighter <= static_cast<int>(kFighterKeys.size()) && added.fighter == 0; ++fighter) {
    if (std::none_of(pads_.begin(), pads_.end(), [fighter](const Pad& p) { return p.fighter == fighter; })) {
      added.fighter = fighter;
    }
  }
  out.lines.push_back(describe(pad, added.name) + (added.fighter != 0
                                                        ? " plays fighter " + std::to_string(added.fighter)
                                                        : " waits: both fighters have a gamepad"));
  pads_.push_back(std::move(added));
}

void PadMapper::removed(PadId pad, PadOutput& out) {
  const auto it = std::find_if(pads_.begin(), pads_.end(), [pad](const Pad& p) { return p.id == pad; });
  if (it == pads_.end()) return;
  const int freed = it->fighter;
  out.lines.push_back(describe(it->id, it->name) + " removed");
  pads_.erase(it);
  if (freed == 0) return;
  for (Pad& waiting : pads_) {
    if (waiting.fighter != 0) continue;
    waiting.fighter = freed;
    waiting.repeating = Direction::None;
    out.lines.push_back(describe(waiting.id, waiting.name) + " plays fighter " + std::to_string(freed));
    return;
  }
  out.lines.push_back("fighter " + std::to_string(freed) + " has no gamepad");
}

void PadMapper::screenStarts(ScreenKind kind) {
  if (kind == screen_) return;
  screen_ = kind;
  for (Pad& pad : pads_) pad.repeating = Direction::None;
}

std::string_view PadMapper::directionKey(const Pad& pad, Direction d) const {
  if (pad.fighter == 0) return {};
  switch (screen_) {
    case ScreenKind::Menu: return kMenuDirectionKeys[static_cast<std::size_t>(d)];
    case ScreenKind::Match: {
      const FighterKeys& keys = kFighterKeys[static_cast<std::size_t>(pad.fighter - 1)];
      return d == Direction::Left ? keys.left : d == Direction::Right ? keys.right : std::string_view{};
    }
    case ScreenKind::AnyKey: break;
  }
  return {};
}

void PadMapper::directionsChanged(Pad& pad, std::array<bool, 4> before, Time now, PadOutput& out) {
  const std::array<bool, 4> after = held(pad);
  for (std::size_t i = 0; i < after.size(); ++i) {
    const auto d = static_cast<Direction>(i);
    if (before[i] && !after[i] && pad.repeating == d) pad.repeating = Direction::None;
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    const auto d = static_cast<Direction>(i);
    if (before[i] || !after[i]) continue;
    const std::string_view key = directionKey(pad, d);
    if (key.empty()) continue;
    // The direction pressed last is the one that repeats, as a keyboard repeats the key pressed last.
    out.keys.emplace_back(key);
    pad.repeating = d;
    pad.pressedAt = now;
    pad.repeats = 0;
  }
}

void PadMapper::button(Pad& pad, int button, bool down, Time now, PadOutput& out) {
  const bool seated = pad.fighter != 0;
  if (screen_ == ScreenKind::AnyKey) {
    if (down && seated) out.keys.emplace_back(kAnyKey);
  }
  if (button >= SDL_CONTROLLER_BUTTON_DPAD_UP && button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT) {
    const std::array<bool, 4> before = held(pad);
    pad.dpad[static_cast<std::size_t>(button - SDL_CONTROLLER_BUTTON_DPAD_UP)] = down;
    directionsChanged(pad, before, now, out);
    return;
  }
  if (!down || !seated || screen_ == ScreenKind::AnyKey) return;
  if (button == SDL_CONTROLLER_BUTTON_START || button == SDL_CONTROLLER_BUTTON_BACK) {
    out.keys.emplace_back(kEsc);
    return;
  }
  if (screen_ == ScreenKind::Menu) {
    if (button == SDL_CONTROLLER_BUTTON_A) out.keys.emplace_back(kMenuChoose);
    return;
  }
  // Face buttons by position: punches on the left and top, kicks on the bottom and right.
  const FighterKeys& keys = kFighterKeys[static_cast<std::size_t>(pad.fighter - 1)];
  switch (button) {
    case SDL_CONTROLLER_BUTTON_X: out.keys.emplace_back(keys.punch); break;
    case SDL_CONTROLLER_BUTTON_Y: out.keys.emplace_back(keys.highPunch); break;
    case SDL_CONTROLLER_BUTTON_A: out.keys.emplace_back(keys.kick); break;
    case SDL_CONTROLLER_BUTTON_B: out.keys.emplace_back(keys.lowKick); break;
    default: break;
  }
}

void PadMapper::map(const SDL_Event& event, Time now, PadOutput& out) {
  switch (event.type) {
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (Pad* pad = find(event.cbutton.which)) {
        button(*pad, event.cbutton.button, event.type == SDL_CONTROLLERBUTTONDOWN, now, out);
      }
      break;
    case SDL_CONTROLLERAXISMOTION: {
      Pad* pad = find(event.caxis.which);
      if (!pad) break;
      const std::array<bool, 4> before = held(*pad);
      if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) {
        pad->stickX = stickState(pad->stickX, event.caxis.value);
      } else if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) {
        pad->stickY = stickState(pad->stickY, event.caxis.value);
      } else {
        break;
      }
      directionsChanged(*pad, before, now, out);
      break;
    }
    default:
      break;
  }
}

Time PadMapper::repeatAt(const Pad& pad) const {
  // Counted from the press, so the rate does not drift with the moments the host looks.
  return pad.pressedAt + kPadFirstRepeat + pad.repeats * kTimeUnitsPerSecond / kPadRepeatsPerSecond;
}

void PadMapper::repeat(Time now, PadOutput& out) {
  for (Pad& pad : pads_) {
    if (pad.repeating == Direction::None) continue;
    const std::string_view key = directionKey(pad, pad.repeating);
    std::size_t typed = 0;
    // A host that stalled gets no flood: what the buffer could not hold anyway is skipped.
    for (; repeatAt(pad) <= now; ++pad.repeats) {
      if (typed++ < KeyBuffer::kCapacity) out.keys.emplace_back(key);
    }
  }
}

std::optional<Time> PadMapper::nextRepeat() const {
  std::optional<Time> next;
  for (const Pad& pad : pads_) {
    if (pad.repeating == Direction::None) continue;
    next = std::min(next.value_or(repeatAt(pad)), repeatAt(pad));
  }
  return next;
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

void SdlPads::deliver(const PadOutput& out, KeyBuffer& keys) {
  for (const std::string& line : out.lines) say_(line);
  // A full buffer drops further keys, as it does the keyboard's.
  for (const KeyText& key : out.keys) keys.type(key);
}

bool SdlPads::handle(const SDL_Event& event, Time now, KeyBuffer& keys) {
  PadOutput out;
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED: openNew(out); break;
    case SDL_CONTROLLERDEVICEREMOVED: closed(event.cdevice.which, out); break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION: mapper_.map(event, now, out); break;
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
  deliver(out, keys);
  return true;
}

void SdlPads::repeat(Time now, KeyBuffer& keys) {
  if (mapper_.empty()) return;
  PadOutput out;
  mapper_.repeat(now, out);
  deliver(out, keys);
}

}  // namespace ironfury

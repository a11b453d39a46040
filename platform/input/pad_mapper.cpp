// The pads' rules: who plays with which, and what each button types on each kind of screen.
#include "platform/input/pad_mapper.h"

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
    if (seatFree(fighter)) added.fighter = fighter;
  }
  const std::string full = only_ != 0 ? "fighter " + std::to_string(only_) + " has a gamepad" : "both fighters have a gamepad";
  out.lines.push_back(describe(pad, added.name) +
                      (added.fighter != 0 ? " plays fighter " + std::to_string(added.fighter) : " waits: " + full));
  pads_.push_back(std::move(added));
}

bool PadMapper::seatFree(int fighter) const {
  if (only_ != 0 && fighter != only_) return false;
  return std::none_of(pads_.begin(), pads_.end(), [fighter](const Pad& p) { return p.fighter == fighter; });
}

void PadMapper::playOnly(int fighter, PadOutput& out) {
  only_ = fighter;
  bool taken = false;
  for (Pad& pad : pads_) {
    const int was = pad.fighter;
    pad.fighter = taken ? 0 : fighter;
    taken = true;
    if (pad.fighter == was) continue;
    pad.repeating = Direction::None;
    out.lines.push_back(describe(pad.id, pad.name) + (pad.fighter != 0 ? " plays fighter " + std::to_string(fighter)
                                                                         : " waits: fighter " + std::to_string(fighter) +
                                                                               " has a gamepad"));
  }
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
  if (screen_ == ScreenKind::AnyKey) {
    // Any direction newly pressed ends the screen, once: a held one does not repeat into the next.
    bool pressed = false;
    for (std::size_t i = 0; i < after.size(); ++i) pressed = pressed || (after[i] && !before[i]);
    if (pressed && pad.fighter != 0) out.keys.emplace_back(kAnyKey);
    return;
  }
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

void PadMapper::pressed(Pad& pad, PadButton button, bool down, Time now, PadOutput& out) {
  const bool seated = pad.fighter != 0;
  const bool dpad = button >= PadButton::DpadUp && button <= PadButton::DpadRight;
  if (screen_ == ScreenKind::AnyKey && !dpad && down && seated) out.keys.emplace_back(kAnyKey);
  if (dpad) {
    const std::array<bool, 4> before = held(pad);
    pad.dpad[static_cast<std::size_t>(button) - static_cast<std::size_t>(PadButton::DpadUp)] = down;
    directionsChanged(pad, before, now, out);
    return;
  }
  if (!down || !seated || screen_ == ScreenKind::AnyKey) return;
  if (button == PadButton::Start || button == PadButton::Back) {
    out.keys.emplace_back(kEsc);
    return;
  }
  if (screen_ == ScreenKind::Menu) {
    if (button == PadButton::South) out.keys.emplace_back(kMenuChoose);
    return;
  }
  // Face buttons by position: punches on the left and top, kicks on the bottom and right.
  const FighterKeys& keys = kFighterKeys[static_cast<std::size_t>(pad.fighter - 1)];
  switch (button) {
    case PadButton::West: out.keys.emplace_back(keys.punch); break;
    case PadButton::North: out.keys.emplace_back(keys.highPunch); break;
    case PadButton::South: out.keys.emplace_back(keys.kick); break;
    case PadButton::East: out.keys.emplace_back(keys.lowKick); break;
    default: break;
  }
}

void PadMapper::button(PadId pad, PadButton button, bool down, Time now, PadOutput& out) {
  if (Pad* p = find(pad)) pressed(*p, button, down, now, out);
}

void PadMapper::axis(PadId pad, PadAxis axis, int value, Time now, PadOutput& out) {
  Pad* p = find(pad);
  if (!p || axis == PadAxis::Other) return;
  if (axis != PadAxis::LeftX && axis != PadAxis::LeftY) {
    // The other stick and the triggers only end an any-key screen.
    int& state = p->axes[static_cast<std::size_t>(axis)];
    const int was = state;
    state = stickState(state, value);
    if (screen_ == ScreenKind::AnyKey && p->fighter != 0 && was == 0 && state != 0) out.keys.emplace_back(kAnyKey);
    return;
  }
  const std::array<bool, 4> before = held(*p);
  int& state = axis == PadAxis::LeftX ? p->stickX : p->stickY;
  state = stickState(state, value);
  directionsChanged(*p, before, now, out);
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

}  // namespace ironfury

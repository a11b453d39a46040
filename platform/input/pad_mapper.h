// Gamepads by the place of their buttons and the time in, the key texts a keyboard player types out.
// Pure: shared by every front end that has pads, each translating its own events into these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/host.h"
#include "display/keyboard.h"
#include "display/time.h"

namespace ironfury {

using PadId = std::int32_t;

// A held direction types its key at once, again after the first delay, then at the repeat rate.
inline constexpr Time kPadFirstRepeat = 250 * kTimeUnitsPerMillisecond;
inline constexpr int kPadRepeatsPerSecond = 30;
// The left stick counts as a direction past half its travel and stops below a quarter, so a
// stick resting near the edge of the dead zone does not chatter.
inline constexpr int kStickPressed = 16384, kStickReleased = 8192;

// A pad's buttons by their place, whatever is printed on them; the four faces by compass point.
enum class PadButton {
  South, East, West, North, Back, Guide, Start, LeftStick, RightStick, LeftShoulder, RightShoulder,
  DpadUp, DpadDown, DpadLeft, DpadRight, Other
};
// The left stick walks and moves the cursor; every axis, triggers too, ends an any-key screen.
enum class PadAxis { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger, Other };
inline constexpr std::size_t kPadAxes = static_cast<std::size_t>(PadAxis::Other);

// What pad events produced.
struct PadOutput {
  std::vector<KeyText> keys;       // in the order pressed
  std::vector<std::string> lines;  // for standard error: which pad plays which fighter
};

// Which pad plays which fighter, and what its buttons type on each kind of screen. Pure: fed the
// pads' connections, their button and axis events with the time each was seen, and the time.
// The first pad plays fighter 1, the second fighter 2; a pad connected while both have one waits
// and takes the first place that comes free.
class PadMapper {
 public:
  void connected(PadId pad, std::string_view name, PadOutput& out);
  // A removed pad's held direction stops with it.
  void removed(PadId pad, PadOutput& out);
  // A new kind of screen stops every repeat: a direction held into it is pressed again to count.
  void screenStarts(ScreenKind kind);
  // A button pressed or let go, or an axis moved (-32768 ... 32767), seen at `now`.
  void button(PadId pad, PadButton button, bool down, Time now, PadOutput& out);
  void axis(PadId pad, PadAxis axis, int value, Time now, PadOutput& out);
  // The repeats of held directions due by `now`, at most a keystroke buffer's worth per pad.
  void repeat(Time now, PadOutput& out);
  // When the next repeat falls due, if a direction is held.
  std::optional<Time> nextRepeat() const;
  bool empty() const { return pads_.empty(); }
  // On a machine that plays one fighter of a match across the network, every pad plays that
  // fighter (1 or 2): the first pad takes the place and the others wait for it.
  void playOnly(int fighter, PadOutput& out);
  // 1 or 2; 0 while the pad waits for a place or is unknown.
  int fighterOf(PadId pad) const;

 private:
  enum class Direction { Up, Down, Left, Right, None };
  struct Pad {
    PadId id = 0;
    std::string name;
    int fighter = 0;
    std::array<bool, 4> dpad{};  // by Direction
    int stickX = 0, stickY = 0;  // -1, 0 or 1
    std::array<int, kPadAxes> axes{};  // the other axes the same way, for any-key screens
    Direction repeating = Direction::None;
    Time pressedAt = 0;
    long repeats = 0;  // typed since the press
  };
  Pad* find(PadId pad);
  // The directions the d-pad or the stick hold, by Direction.
  static std::array<bool, 4> held(const Pad& pad);
  void pressed(Pad& pad, PadButton button, bool down, Time now, PadOutput& out);
  // Presses and releases the directions that changed from `before` to now.
  void directionsChanged(Pad& pad, std::array<bool, 4> before, Time now, PadOutput& out);
  std::string_view directionKey(const Pad& pad, Direction d) const;
  Time repeatAt(const Pad& pad) const;

  bool seatFree(int fighter) const;
  std::vector<Pad> pads_;  // in the order connected
  int only_ = 0;           // the one fighter pads play, or 0 for both
  ScreenKind screen_ = ScreenKind::AnyKey;
};

}  // namespace ironfury

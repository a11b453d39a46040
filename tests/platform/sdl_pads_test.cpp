// The pad mapping: connections, controller events and the time in, key texts and lines out.
#include <gtest/gtest.h>

#include "platform/sdl/sdl_pads.h"

namespace ironfury {
namespace {

constexpr Time kMs = kTimeUnitsPerMillisecond;

// A fresh event holding only the fields set here. The type tells press from release, and `state`
// is kept in step with it, as in a real SDL event.
SDL_Event button(PadId pad, SDL_GameControllerButton b, bool down = true) {
  SDL_Event e{};
  e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  e.cbutton.which = pad;
  e.cbutton.button = static_cast<Uint8>(b);
  e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

// `value` is narrowed to the signed 16 bits SDL uses, so keep it within -32768 to 32767; anything
// outside would wrap and could point the stick the other way.
SDL_Event axis(PadId pad, SDL_GameControllerAxis a, int value) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.which = pad;
  e.caxis.axis = static_cast<Uint8>(a);
  e.caxis.value = static_cast<Sint16>(value);
  return e;
}

// Two pads, 7 and 9, seated in that order, on a screen of the given kind.
struct TwoPads {
  // Seating goes by order of connection, so pad 7 plays fighter 1 and pad 9 fighter 2. The lines
  // announcing the seats are dropped, as tests using this fixture look at keys.
  explicit TwoPads(ScreenKind kind) {
    PadOutput ignored;
    pads.connected(7, "first", ignored);
    pads.connected(9, "second", ignored);
    pads.screenStarts(kind);
  }
  // Starts from an empty output each time, so the result holds just the keys this one event typed.
  // Held directions stay in `pads` between calls, so the order of calls matters.
  std::vector<KeyText> feed(const SDL_Event& e, Time at = 0) {
    PadOutput out;
    mapSdlPadEvent(pads, e, at, out);
    return out.keys;
  }
  // Collects the repeats due up to and including `at` and moves the schedule past them: a repeat
  // returned once is not returned again. Call it with times that go forward.
  std::vector<KeyText> repeatsBy(Time at) {
    PadOutput out;
    pads.repeat(at, out);
    return out.keys;
  }
  PadMapper pads;
};

TEST(PadMapping, EachScreenGetsTheKeysAKeyboardPlayerWouldType) {
  using enum ScreenKind;
  struct Case {
    const char* what;
    ScreenKind screen;
    SDL_Event event;
    // The keys expected when pad 7 or pad 9 sends the event. They differ only in a match, where
    // each fighter has keys of its own; an empty list means the event types nothing.
    std::vector<KeyText> fromFirst, fromSecond;
  };
  // Pad 0 is a placeholder: the loop below stamps the real pad on a copy of the event.
  const auto press = [](SDL_GameControllerButton b) { return button(0, b); };
  const auto stick = [](SDL_GameControllerAxis a, int v) { return axis(0, a, v); };
  const std::vector<Case> cases{
      {"match: d-pad left walks left", Match, press(SDL_CONTROLLER_BUTTON_DPAD_LEFT), {"a"}, {"4"}},
      {"match: d-pad right walks right", Match, press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), {"s"}, {"6"}},
      {"match: stick left walks left", Match, stick(SDL_CONTROLLER_AXIS_LEFTX, -32768), {"a"}, {"4"}},
      {"match: stick right walks right", Match, stick(SDL_CONTROLLER_AXIS_LEFTX, 32767), {"s"}, {"6"}},
      {"match: west punches", Match, press(SDL_CONTROLLER_BUTTON_X), {"q"}, {"8"}},
      {"match: north punches high", Match, press(SDL_CONTROLLER_BUTTON_Y), {"z"}, {"/"}},
      {"match: south kicks", Match, press(SDL_CONTROLLER_BUTTON_A), {"w"}, {"2"}},
      {"match: east kicks low", Match, press(SDL_CONTROLLER_BUTTON_B), {"x"}, {"0"}},
      {"match: Start leaves", Match, press(SDL_CONTROLLER_BUTTON_START), {"\x1b"}, {"\x1b"}},
      {"match: Back leaves", Match, press(SDL_CONTROLLER_BUTTON_BACK), {"\x1b"}, {"\x1b"}},
      {"match: up is nothing", Match, press(SDL_CONTROLLER_BUTTON_DPAD_UP), {}, {}},
      {"match: stick down is nothing", Match, stick(SDL_CONTROLLER_AXIS_LEFTY, 32767), {}, {}},
      {"match: a shoulder is nothing", Match, press(SDL_CONTROLLER_BUTTON_LEFTSHOULDER), {}, {}},
      {"match: the right stick is nothing", Match, stick(SDL_CONTROLLER_AXIS_RIGHTX, -32768), {}, {}},
      {"menu: up", Menu, press(SDL_CONTROLLER_BUTTON_DPAD_UP), {"8"}, {"8"}},
      {"menu: down", Menu, press(SDL_CONTROLLER_BUTTON_DPAD_DOWN), {"2"}, {"2"}},
      {"menu: left", Menu, press(SDL_CONTROLLER_BUTTON_DPAD_LEFT), {"4"}, {"4"}},
      {"menu: right", Menu, press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), {"6"}, {"6"}},
      {"menu: stick up", Menu, stick(SDL_CONTROLLER_AXIS_LEFTY, -32768), {"8"}, {"8"}},
      {"menu: stick down", Menu, stick(SDL_CONTROLLER_AXIS_LEFTY, 20000), {"2"}, {"2"}},
      {"menu: south chooses", Menu, press(SDL_CONTROLLER_BUTTON_A), {"5"}, {"5"}},
      {"menu: west is nothing", Menu, press(SDL_CONTROLLER_BUTTON_X), {}, {}},
      {"menu: Start is Esc", Menu, press(SDL_CONTROLLER_BUTTON_START), {"\x1b"}, {"\x1b"}},
      {"any key: a face button", AnyKey, press(SDL_CONTROLLER_BUTTON_B), {" "}, {" "}},
      {"any key: the d-pad", AnyKey, press(SDL_CONTROLLER_BUTTON_DPAD_DOWN), {" "}, {" "}},
      {"any key: a shoulder", AnyKey, press(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER), {" "}, {" "}},
      {"any key: Start", AnyKey, press(SDL_CONTROLLER_BUTTON_START), {" "}, {" "}},
      {"any key: the stick", AnyKey, stick(SDL_CONTROLLER_AXIS_LEFTX, 32767), {" "}, {" "}},
      {"any key: the stick up", AnyKey, stick(SDL_CONTROLLER_AXIS_LEFTY, -32768), {" "}, {" "}},
      {"any key: the right stick", AnyKey, stick(SDL_CONTROLLER_AXIS_RIGHTY, 20000), {" "}, {" "}},
      {"any key: a trigger", AnyKey, stick(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767), {" "}, {" "}},
      {"any key: the stick inside its dead zone", AnyKey, stick(SDL_CONTROLLER_AXIS_LEFTX, 12000), {}, {}},
      {"menu: a trigger is nothing", Menu, stick(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767), {}, {}},
      {"a release types nothing", Match, button(0, SDL_CONTROLLER_BUTTON_X, false), {}, {}},
  };
  for (const Case& c : cases) {
    for (const PadId pad : {7, 9}) {
      // A new pair of pads for each run, since a direction still held from an earlier case would
      // keep the next press from counting.
      TwoPads t(c.screen);
      SDL_Event e = c.event;
      e.cbutton.which = pad;  // the same place in every controller event
      EXPECT_EQ(t.feed(e), pad == 7 ? c.fromFirst : c.fromSecond) << c.what << ", pad " << pad;
    }
  }
}

// What a held direction types over its first second, by the millisecond it shows up.
TEST(PadMapping, AHeldDirectionRepeatsAfterAQuarterSecondThirtyTimesASecond) {
  TwoPads t(ScreenKind::Match);
  // Pressed at 5 ms rather than 0, so a schedule counted from the clock's zero instead of from the
  // press would fail.
  const Time pressed = 5 * kMs;
  std::vector<Time> typedAt;
  // Runs to exactly one second after the press, asking at every millisecond as a steadily polling
  // host would.
  for (Time ms = 0; ms <= 1000 + 5; ++ms) {
    const Time now = ms * kMs;
    std::vector<KeyText> keys = ms == 5 ? t.feed(button(7, SDL_CONTROLLER_BUTTON_DPAD_RIGHT), now) : t.repeatsBy(now);
    for (const KeyText& k : keys) {
      EXPECT_EQ(k, "s");
      typedAt.push_back(ms);
    }
  }
  // Stops the test here if fewer were typed, because the next line reads six elements without
  // checking.
  ASSERT_GE(typedAt.size(), 6u);
  // Repeat n is due at 5 + 250 + n * 33.33 ms, and shows at the first whole millisecond not before
  // it: 288.33 shows at 289, 321.67 at 322, 355 on the dot, 388.33 at 389.
  EXPECT_EQ(std::vector<Time>(typedAt.begin(), typedAt.begin() + 6), (std::vector<Time>{5, 255, 289, 322, 355, 389}));
  // The press and the repeats due at 250 ms + n / 30 s for n = 0 ... 22.
  EXPECT_EQ(typedAt.size(), 24u);
  // Repeat 22 falls 983.3 ms after the press, and repeat 23 at 1016.7 ms, past the end of the
  // loop. Its due time is reckoned from the press, so the millisecond polling has added no drift.
  EXPECT_EQ(t.pads.nextRepeat(), pressed + kPadFirstRepeat + 23 * kTimeUnitsPerSecond / 30);
}

TEST(PadMapping, EveryPadRepeatsOnItsOwn) {
  TwoPads t(ScreenKind::Match);
  EXPECT_EQ(t.feed(button(7, SDL_CONTROLLER_BUTTON_DPAD_RIGHT), 0), std::vector<KeyText>{"s"});
  // Held from 100 ms, so this pad's first repeat is due at 350 ms, while the first pad's is due at
  // 250 ms.
  EXPECT_EQ(t.feed(axis(9, SDL_CONTROLLER_AXIS_LEFTX, -30000), 100 * kMs), std::vector<KeyText>{"4"});
  EXPECT_EQ(t.repeatsBy(250 * kMs), std::vector<KeyText>{"s"});
  // Pad 7 is due at 283.3, 316.7 and 350 ms, pad 9 at 350 ms. A repeat due exactly at the time
  // asked for is included, and the first pad's keys come first.
  EXPECT_EQ(t.repeatsBy(350 * kMs), (std::vector<KeyText>{"s", "s", "s", "4"}));
  // The first pad lets go; the second keeps walking, on its own schedule.
  EXPECT_EQ(t.feed(button(7, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false), 360 * kMs), std::vector<KeyText>{});
  // Pad 9's second repeat is due at 383.3 ms. Pad 7 would have had one at the same moment, so a
  // lone "4" shows that its release took effect.
  EXPECT_EQ(t.repeatsBy(400 * kMs), std::vector<KeyText>{"4"});
  // With repeats 0 and 1 typed, number 2 is next, at 100 + 250 + 66.7 = 416.7 ms.
  EXPECT_EQ(t.pads.nextRepeat(), 100 * kMs + kPadFirstRepeat + 2 * kTimeUnitsPerSecond / 30);
}

TEST(PadMapping, WhatStopsARepeat) {
  struct Case {
    const char* what;
    // Does the one thing that must end the repeat. It runs while pad 7 still holds left, after the
    // first repeat has been typed.
    std::function<void(TwoPads&)> stop;
  };
  const std::vector<Case> cases{
      {"letting go", [](TwoPads& t) { t.feed(button(7, SDL_CONTROLLER_BUTTON_DPAD_LEFT, false), 300 * kMs); }},
      {"the pad removed",
       [](TwoPads& t) {
         PadOutput out;
         t.pads.removed(7, out);
       }},
      {"another kind of screen", [](TwoPads& t) { t.pads.screenStarts(ScreenKind::Menu); }},
      {"the other direction pressed and let go",
       [](TwoPads& t) {
         // The newer direction takes over and types at once. Letting it go must not bring the left
         // repeat back, though left itself was never released.
         EXPECT_EQ(t.feed(button(7, SDL_CONTROLLER_BUTTON_DPAD_RIGHT), 300 * kMs), std::vector<KeyText>{"s"});
         t.feed(button(7, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false), 310 * kMs);
       }},
  };
  for (const Case& c : cases) {
    TwoPads t(ScreenKind::Match);
    t.feed(button(7, SDL_CONTROLLER_BUTTON_DPAD_LEFT), 0);
    // Proves the direction was repeating before the stop; without this the checks below would pass
    // even if nothing ever repeated.
    EXPECT_EQ(t.repeatsBy(250 * kMs), std::vector<KeyText>{"a"}) << c.what;
    c.stop(t);
    EXPECT_EQ(t.repeatsBy(2000 * kMs), std::vector<KeyText>{}) << c.what;
    // No repeat may remain scheduled either, beyond none having been typed.
    EXPECT_EQ(t.pads.nextRepeat(), std::nullopt) << c.what;
  }
}

TEST(PadMapping, TheStickHasADeadZoneThatDoesNotChatter) {
  TwoPads t(ScreenKind::Match);
  // Sends only the stick's horizontal axis of pad 7. The steps below share one mapper, so each
  // depends on where the last one left the stick.
  const auto x = [&](int v, Time at) { return t.feed(axis(7, SDL_CONTROLLER_AXIS_LEFTX, v), at); };
  EXPECT_EQ(x(12000, 0), std::vector<KeyText>{});  // inside the dead zone
  // Taking hold needs a far push, letting go a return much nearer the centre: 17000 takes hold,
  // 9000 keeps it, 8000 releases it. The gap keeps a trembling stick from typing over and over.
  EXPECT_EQ(x(17000, 1 * kMs), std::vector<KeyText>{"s"});
  EXPECT_EQ(x(9000, 2 * kMs), std::vector<KeyText>{});  // sagging back, still held
  // Back to full push without having been let go, so this is not a second press.
  EXPECT_EQ(x(17000, 3 * kMs), std::vector<KeyText>{});
  // The hold dates from 1 ms, so the first repeat is due at 251 ms; the sag to 9000 and the return
  // did not restart it.
  EXPECT_EQ(t.repeatsBy(251 * kMs), std::vector<KeyText>{"s"});
  EXPECT_EQ(x(8000, 260 * kMs), std::vector<KeyText>{});  // let go
  EXPECT_EQ(t.repeatsBy(1000 * kMs), std::vector<KeyText>{});
  // -16384 is already far enough to take hold, and pushing on to -32768 adds no key.
  EXPECT_EQ(x(-16384, 1001 * kMs), std::vector<KeyText>{"a"});
  EXPECT_EQ(x(-32768, 1002 * kMs), std::vector<KeyText>{});
  EXPECT_EQ(x(12000, 1003 * kMs), std::vector<KeyText>{});  // crossing over inside the zone lets go
  EXPECT_EQ(t.repeatsBy(2000 * kMs), std::vector<KeyText>{});
}

// On an any-key screen a held stick or d-pad counts once: it must not repeat through the screens after.
TEST(PadMapping, OnAnyKeyScreenAHeldDirectionCountsOnce) {
  TwoPads t(ScreenKind::AnyKey);
  EXPECT_EQ(t.feed(axis(7, SDL_CONTROLLER_AXIS_LEFTX, 32767), 0), std::vector<KeyText>{" "});
  EXPECT_EQ(t.feed(axis(7, SDL_CONTROLLER_AXIS_LEFTX, 30000), 1 * kMs), std::vector<KeyText>{});
  // The d-pad adds nothing while the same pad's stick is already held over, whereas the other
  // pad's press on the next line counts by itself.
  EXPECT_EQ(t.feed(button(7, SDL_CONTROLLER_BUTTON_DPAD_RIGHT), 2 * kMs), std::vector<KeyText>{});
  EXPECT_EQ(t.feed(button(9, SDL_CONTROLLER_BUTTON_DPAD_UP), 3 * kMs), std::vector<KeyText>{" "});
  // A trigger counts apart from the direction this pad is still holding, and at 20000 on the next
  // line it is still the same pull.
  EXPECT_EQ(t.feed(axis(9, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767), 4 * kMs), std::vector<KeyText>{" "});
  EXPECT_EQ(t.feed(axis(9, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000), 5 * kMs), std::vector<KeyText>{});
  EXPECT_EQ(t.repeatsBy(2000 * kMs), std::vector<KeyText>{});
  EXPECT_EQ(t.pads.nextRepeat(), std::nullopt);
  // Let go and pressed again, it counts again.
  t.feed(axis(7, SDL_CONTROLLER_AXIS_LEFTX, 0), 2001 * kMs);
  // Both the stick and the d-pad are let go before the next push, since either one still held
  // could keep it from counting.
  t.feed(button(7, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false), 2002 * kMs);
  EXPECT_EQ(t.feed(axis(7, SDL_CONTROLLER_AXIS_LEFTX, -32768), 2003 * kMs), std::vector<KeyText>{" "});
}

TEST(PadMapping, AStalledHostGetsNoFloodOfRepeats) {
  TwoPads t(ScreenKind::Match);
  t.feed(button(9, SDL_CONTROLLER_BUTTON_DPAD_LEFT), 0);
  // An hour at thirty a second makes 107993 repeats due; only as many as a key buffer holds are
  // typed and the rest are dropped.
  EXPECT_EQ(t.repeatsBy(3600 * kTimeUnitsPerSecond).size(), KeyBuffer::kCapacity);
  // And the schedule goes on from the stall, not from where it fell behind.
  EXPECT_GT(*t.pads.nextRepeat(), 3600 * kTimeUnitsPerSecond);
  // One period after the stall exactly one key is due, so no backlog is left over.
  EXPECT_EQ(t.repeatsBy(3600 * kTimeUnitsPerSecond + kTimeUnitsPerSecond / 30), std::vector<KeyText>{"4"});
}

// A third pad waits for a place: whatever it presses, on whatever screen, the game gets nothing
// (its player would end the title, choose in the menu or play a seated fighter otherwise).
TEST(PadMapping, AWaitingPadTypesNothingOnAnyScreen) {
  for (const ScreenKind screen : {ScreenKind::AnyKey, ScreenKind::Menu, ScreenKind::Match}) {
    TwoPads t(screen);
    PadOutput ignored;
    t.pads.connected(11, "third", ignored);
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
      const auto pressed = static_cast<SDL_GameControllerButton>(b);
      EXPECT_EQ(t.feed(button(11, pressed)), std::vector<KeyText>{}) << static_cast<int>(screen) << " button " << b;
      // Let go before the next button, so each press is a fresh one and its silence cannot come
      // from something still held.
      t.feed(button(11, pressed, false));
    }
    // The stick stays held over here, so the repeat check that follows would catch a schedule
    // started for a waiting pad.
    EXPECT_EQ(t.feed(axis(11, SDL_CONTROLLER_AXIS_LEFTX, -32768)), std::vector<KeyText>{}) << static_cast<int>(screen);
    EXPECT_EQ(t.repeatsBy(2000 * kMs), std::vector<KeyText>{}) << static_cast<int>(screen);
    // The seated pads still play.
    EXPECT_FALSE(t.feed(button(7, SDL_CONTROLLER_BUTTON_A)).empty()) << static_cast<int>(screen);
  }
}

TEST(PadMapping, TheFirstTwoPadsPlayAndALaterOneTakesAFreedPlace) {
  PadMapper pads;
  // Gathers the lines of every call below in order, so the list compared later also shows which
  // calls say nothing: the second connection of 4 and the second removal of 5.
  PadOutput out;
  pads.connected(3, "Pad A", out);
  pads.connected(4, "Pad B", out);
  pads.connected(5, "Pad C", out);
  pads.connected(4, "Pad B", out);  // seen again: no second seat
  // Pad 5 was waiting, so it takes fighter 2 at once. When it leaves in turn nobody waits, and the
  // place is reported empty.
  pads.removed(4, out);
  pads.removed(5, out);
  pads.removed(5, out);  // gone already
  pads.connected(6, "", out);
  // The name carries control characters, escape and bell, which a terminal would obey; each comes
  // out as a question mark in the line.
  pads.connected(7, "\x1b]0;title\x07", out);
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "gamepad 3 (Pad A) plays fighter 1",
                           "gamepad 4 (Pad B) plays fighter 2",
                           "gamepad 5 (Pad C) waits: both fighters have a gamepad",
                           "gamepad 4 (Pad B) removed",
                           "gamepad 5 (Pad C) plays fighter 2",
                           "gamepad 5 (Pad C) removed",
                           "fighter 2 has no gamepad",
                           "gamepad 6 (unnamed) plays fighter 2",
                           "gamepad 7 (?]0;title?) waits: both fighters have a gamepad",
                       }));
  EXPECT_EQ(pads.fighterOf(3), 1);
  EXPECT_EQ(pads.fighterOf(6), 2);
  // Zero stands for a pad that is waiting.
  EXPECT_EQ(pads.fighterOf(7), 0);
  pads.screenStarts(ScreenKind::Match);
  PadOutput keys;
  mapSdlPadEvent(pads, button(7, SDL_CONTROLLER_BUTTON_A), 0, keys);  // waiting: types nothing
  mapSdlPadEvent(pads, button(6, SDL_CONTROLLER_BUTTON_A), 0, keys);
  // Pad 7 moves up while its south button is still down from before. Being seated types nothing by
  // itself; it takes a release and a new press to get the "w".
  pads.removed(3, keys);
  mapSdlPadEvent(pads, button(7, SDL_CONTROLLER_BUTTON_A, false), 0, keys);
  mapSdlPadEvent(pads, button(7, SDL_CONTROLLER_BUTTON_A), 0, keys);  // seated in fighter 1's place now
  EXPECT_EQ(keys.keys, (std::vector<KeyText>{"2", "w"}));
}

// A machine playing one fighter across the network: every pad plays that fighter, the first to
// come takes it and the rest wait for it, whatever seat they had.
TEST(PadMapping, OnAMachineThatPlaysOneFighterEveryPadPlaysIt) {
  // For fighter 1 the first pad keeps its place; for fighter 2 it has to change over, and the
  // second pad loses the very seat it had.
  for (const int fighter : {1, 2}) {
    SCOPED_TRACE(fighter);
    const KeyText punch = fighter == 1 ? "q" : "8";
    TwoPads two(ScreenKind::Match);
    // Pad 7 still plays fighter 1 here, so this is "q" in both rounds. `at(0)` throws if nothing
    // was typed, which fails the test rather than reading past the end.
    const KeyText before = two.feed(button(7, SDL_CONTROLLER_BUTTON_X)).at(0);
    PadOutput out;
    two.pads.playOnly(fighter, out);
    EXPECT_EQ(two.pads.fighterOf(7), fighter);
    EXPECT_EQ(two.pads.fighterOf(9), 0);
    // The button went down before the change of fighter; its release types nothing, and the next
    // press types the new fighter's punch.
    EXPECT_EQ(two.feed(button(7, SDL_CONTROLLER_BUTTON_X, false)), std::vector<KeyText>{});
    EXPECT_EQ(two.feed(button(7, SDL_CONTROLLER_BUTTON_X)), std::vector<KeyText>{punch}) << "was " << before;
    EXPECT_TRUE(two.feed(button(9, SDL_CONTROLLER_BUTTON_X)).empty());
    two.pads.connected(11, "third", out);
    EXPECT_EQ(two.pads.fighterOf(11), 0);
    two.pads.removed(7, out);
    // Pad 9 connected before pad 11, so it is first in line for the place.
    EXPECT_EQ(two.pads.fighterOf(9), fighter) << "the next pad takes the freed place";
    EXPECT_EQ(out.lines.back(), "gamepad 9 (second) plays fighter " + std::to_string(fighter));
  }
}

}  // namespace
}  // namespace ironfury

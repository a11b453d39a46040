// Gamepads in the real program and window: SDL's virtual joysticks stand in for the pads, played
// from a thread of their own while the game runs; run under Xvfb by pads_window_test.sh.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editions/editions.h"
#include "fight/arena.h"
#include "platform/desktop/program.h"
#include "platform/sdl/sdl_host.h"
#include "platform/sdl/sdl_pads.h"
#include "tests/support/runs.h"
#include "tests/support/virtual_pad.h"

namespace ironfury {
namespace {

using namespace std::chrono_literals;

// How long a step may take before the test gives up on it: a guard against hanging, never a
// measure of speed. A step takes milliseconds; a fault that stops the pads fails each test
// after one such wait, and pads_window_test.sh bounds the whole run.
constexpr auto kPatience = 15s;
constexpr int kStepPixels = 5;
constexpr int kSignalStatus = 128;  // the program's status is this plus the signal that ended it
constexpr int kBodyRow = 125;  // between the shoulders and the hips: only the two body lines cross it
constexpr int kBarRow = 7;

// The fighters' x, left to right, read off the match picture.
std::vector<int> bodies(const Screen& s) {
  std::vector<int> xs;
  for (int x = 0; x < kScreenWidth; ++x) {
    if (s[static_cast<std::size_t>(kBodyRow * kScreenWidth + x)] != kSkyColour) xs.push_back(x);
  }
  return xs;
}

// Fighter 1's health as its bar shows it: the yellow run from the frame's left edge at x 4 ends at
// the frame's right edge, five pixels a point beyond the fill's start.
int health1(const Screen& s) {
  constexpr int kBarColour = 14, kFrameLeft = 4, kPixelsPerPoint = 5;
  int x = kFrameLeft;
  while (x + 1 < kScreenWidth && s[static_cast<std::size_t>(kBarRow * kScreenWidth + x + 1)] == kBarColour) ++x;
  return (x - kFrameLeft - 2) / kPixelsPerPoint;
}

// The pictures the game thread presents, each shown in order to the step waiting for one.
class Pictures {
 public:
  using Want = std::function<bool(const Screen&)>;

  void presented(const Screen& s) {
    std::lock_guard lock(mutex_);
    latest_ = s;
    if (want_ && !met_ && want_(s)) met_ = true;
    changed_.notify_all();
  }
  void gameEnded() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  bool waitForEnd() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return ended_; });
  }
  // Waits for a picture, the one shown now included, for which `want` holds.
  ::testing::AssertionResult waitFor(const std::string& what, Want want) {
    std::unique_lock lock(mutex_);
    want_ = std::move(want);
    met_ = latest_ && want_(*latest_);
    const bool met = changed_.wait_for(lock, kPatience, [&] { return met_ || ended_; }) && met_;
    want_ = nullptr;
    if (met) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failed = ::testing::AssertionFailure();
    failed << (ended_ ? "the game ended" : "no picture came") << " waiting for " << what;
    if (latest_) {
      failed << "; the last showed bodies at";
      for (const int x : bodies(*latest_)) failed << " " << x;
      failed << " and fighter 1's health " << health1(*latest_);
    }
    return failed;
  }
  Screen latest() {
    std::lock_guard lock(mutex_);
    return latest_.value_or(Screen{});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Screen> latest_;
  Want want_;
  bool met_ = false;
  bool ended_ = false;
};

// Standard error, caught into lines while still going to the terminal.
class ErrorLines {
 public:
  ErrorLines() {
    int ends[2];
    if (pipe(ends) != 0) return;
    saved_ = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    reader_ = std::thread([this, in = ends[0]] { read(in); });
  }
  ~ErrorLines() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);  // the pipe's last writer goes: the reader sees its end
    if (reader_.joinable()) reader_.join();
    close(saved_);
  }
  ::testing::AssertionResult waitFor(const std::string& line) {
    std::unique_lock lock(mutex_);
    const auto said = [&] { return text_.find(line + "\n") != std::string::npos; };
    arrived_.wait_for(lock, kPatience, [&] { return said() || ended_; });
    if (said()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "standard error never said \"" << line << "\"; it said:\n" << text_;
  }
  // No more lines will come: a step still waiting for one fails at once.
  void gameEnded() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    arrived_.notify_all();
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Whether `lines`, all said already, were said in this order.
  ::testing::AssertionResult inOrder(const std::vector<std::string>& lines) {
    std::lock_guard lock(mutex_);
    std::size_t from = 0;
    for (const std::string& line : lines) {
      const std::size_t at = text_.find(line + "\n", from);
      if (at == std::string::npos) return ::testing::AssertionFailure() << "\"" << line << "\" came too early in:\n" << text_;
      from = at + line.size();
    }
    return ::testing::AssertionSuccess();
  }

 private:
  void read(int in) {
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(in, buffer, sizeof buffer)) > 0) {
      if (::write(saved_, buffer, static_cast<std::size_t>(n)) < 0) break;
      std::lock_guard lock(mutex_);
      text_.append(buffer, static_cast<std::size_t>(n));
      arrived_.notify_all();
    }
    close(in);
  }
  int saved_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string text_;
  bool ended_ = false;
};

// One of SDL's virtual joysticks, with every button and axis of a game controller, in the same order.
class VirtualPad {
 public:
  VirtualPad(int number, Pictures& game) : name_("test pad " + std::to_string(number)), game_(game) {
    const int index = testing::attachVirtualController(
        name_.c_str(), this, [](void* self) { static_cast<VirtualPad*>(self)->updates_.fetch_add(1); });
    joystick_ = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (joystick_) id_ = SDL_JoystickInstanceID(joystick_);
  }
  ~VirtualPad() { detach(); }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  bool attached() const { return joystick_ != nullptr; }
  PadId id() const { return id_; }
  std::string line(const std::string& what) const { return "gamepad " + std::to_string(id_) + " (" + name_ + ") " + what; }
  void set(SDL_GameControllerButton b, bool down) {
    SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0);
    tell();
  }
  void setAxis(SDL_GameControllerAxis a, int value) {
    SDL_JoystickSetVirtualAxis(joystick_, a, static_cast<Sint16>(value));
    tell();
  }
  static void tell() { testing::tellWindow(); }
  // Returns once the game thread has read the pad's state as it is now.
  ::testing::AssertionResult read() {
    const int seen = updates_.load();
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (updates_.load() <= seen + 1) {
      if (game_.ended()) return ::testing::AssertionFailure() << "the game ended before " << name_ << " was read";
      if (std::chrono::steady_clock::now() > giveUp) return ::testing::AssertionFailure() << name_ << " was never read";
      tell();
      std::this_thread::sleep_for(1ms);
    }
    return ::testing::AssertionSuccess();
  }
  // A press the game sees as one: held until read, then let go until read, so that a press
  // right after it is seen as a press of its own.
  ::testing::AssertionResult tap(SDL_GameControllerButton b) {
    set(b, true);
    const ::testing::AssertionResult pressed = read();
    set(b, false);
    return pressed ? read() : pressed;
  }
  void detach() {
    if (!joystick_) return;
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id_) SDL_JoystickDetachVirtual(i);
    }
  }
  // Leaves the device to SDL's own end, where the game has already gone.
  void abandon() { joystick_ = nullptr; }

 private:
  std::string name_;
  Pictures& game_;
  SDL_Joystick* joystick_ = nullptr;
  PadId id_ = -1;
  std::atomic<int> updates_{0};
};

// What the steps below share: the pictures, standard error and the pads connected.
struct Driver {
  Pictures& pictures;
  ErrorLines& lines;
  std::vector<std::unique_ptr<VirtualPad>> pads;

  VirtualPad& connect(int number) {
    pads.push_back(std::make_unique<VirtualPad>(number, pictures));
    EXPECT_TRUE(pads.back()->attached()) << SDL_GetError();
    return *pads.back();
  }
  void disconnect(VirtualPad& pad) { pad.detach(); }
};

// The headless game's pictures of the menu when its drawing and jingle are done: after the any key
// that ends the title, then after each of `keys`.
std::vector<Screen> menuPictures(const Edition& edition, const std::vector<std::string>& keys) {
  constexpr double kFirst = 2.5, kGap = 1.5;
  std::vector<ScriptedKey> script = testing::keysEvery(kFirst, kGap, keys);
  script.insert(script.begin(), ScriptedKey{testing::seconds(0.5), " "});
  testing::GameRun run(edition, script, kFirst + kGap * static_cast<double>(keys.size()));
  std::vector<double> at;
  for (std::size_t n = 0; n <= keys.size(); ++n) at.push_back(kFirst - 0.1 + kGap * static_cast<double>(n));
  for (const double t : at) run.scenario.pictureAt(t);
  run.play();
  std::vector<Screen> out;
  for (const double t : at) out.push_back(run.scenario.picture(t));
  return out;
}

Pictures::Want is(const Screen& expected) {
  return [expected](const Screen& s) { return s == expected; };
}
Pictures::Want fightersAt(int x1, int x2) {
  return [x1, x2](const Screen& s) { return bodies(s) == std::vector<int>{x1, x2}; };
}

class PadsInAWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Xvfb has no window manager to give the window focus, and SDL drops pad input to an
    // unfocused window by default.
    setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "no DISPLAY: run through pads_window_test.sh";
  }

  // Runs the program while `steps` play the pads on their own thread; the program's exit status.
  int play(const Edition& edition, const std::function<void(Driver&)>& steps) {
    Pictures pictures;
    ErrorLines lines;
    std::thread player;
    const int status = runProgram("ironfury", edition, [&](SdlHost& host) {
      host.onPresent([&pictures](const Screen& s) { pictures.presented(s); });
      player = std::thread([&] {
        Driver driver{pictures, lines, {}};
        steps(driver);
        if (pictures.ended()) {
          for (auto& pad : driver.pads) pad->abandon();
          return;
        }
        driver.pads.clear();
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
        if (!pictures.waitForEnd()) {
          // Nothing ends a game that reads no quit; the later tests cannot run beside it.
          std::printf("FAIL: the game did not end on the window's quit\n");
          std::fflush(stdout);  // standard error is the test's own pipe, which dies with it
          std::_Exit(1);
        }
      });
    });
    pictures.gameEnded();
    lines.gameEnded();
    if (player.joinable()) player.join();
    // The program caught a signal from outside (ctest's, a user's): it ends the whole run, not one test.
    if (const int sig = status - kSignalStatus; sig == SIGTERM || sig == SIGINT) {
      std::signal(sig, SIG_DFL);
      std::raise(sig);
    }
    return status;
  }

  // Connects two pads, the first fighter 1's and the second fighter 2's, ends the title from the
  // first and starts a match from the second.
  static void toTheMatch(Driver& d, const Edition& edition) {
    VirtualPad& first = d.connect(1);
    ASSERT_TRUE(d.lines.waitFor(first.line("plays fighter 1")));
    VirtualPad& second = d.connect(2);
    ASSERT_TRUE(d.lines.waitFor(second.line("plays fighter 2")));
    ASSERT_TRUE(first.tap(SDL_CONTROLLER_BUTTON_A));
    ASSERT_TRUE(d.pictures.waitFor("the menu", is(menuPictures(edition, {})[0])));
    ASSERT_TRUE(second.tap(SDL_CONTROLLER_BUTTON_A));
    ASSERT_TRUE(d.pictures.waitFor("the fighters at their places", fightersAt(20, 600)));
  }

  // Leaves the match with `button` (Start or Back) and waits for the menu.
  static void backToTheMenu(Driver& d, VirtualPad& pad, SDL_GameControllerButton button) {
    ASSERT_TRUE(pad.tap(button));
    ASSERT_TRUE(d.pictures.waitFor("the menu", is(menuPictures(kEnglishEdition, {})[0])));
  }
};

TEST_F(PadsInAWindow, TheMenuWorksFromEitherPadAndStartLeavesTheMatch) {
  // Cursor down twice to the speed, one step faster, back up, Start Game; then Esc from the match.
  const std::vector<std::string> keys{"2", "2", "4", "8", "8", "5", "\x1b"};
  const std::vector<Screen> expected = menuPictures(kEnglishEdition, keys);
  const int status = play(kEnglishEdition, [&](Driver& d) {
    VirtualPad& first = d.connect(1);
    VirtualPad& second = d.connect(2);
    ASSERT_TRUE(d.lines.waitFor(second.line("plays fighter 2")));
    // Any button ends the title, a shoulder as well as a face button.
    ASSERT_TRUE(second.tap(SDL_CONTROLLER_BUTTON_LEFTSHOULDER));
    ASSERT_TRUE(d.pictures.waitFor("the menu", is(expected[0])));
    const std::vector<std::pair<VirtualPad*, SDL_GameControllerButton>> menuPresses{
        {&second, SDL_CONTROLLER_BUTTON_DPAD_DOWN}, {&first, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
        {&first, SDL_CONTROLLER_BUTTON_DPAD_LEFT},  {&second, SDL_CONTROLLER_BUTTON_DPAD_UP},
        {&first, SDL_CONTROLLER_BUTTON_DPAD_UP}};
    for (std::size_t n = 0; n < menuPresses.size(); ++n) {
      ASSERT_TRUE(menuPresses[n].first->tap(menuPresses[n].second));
      ASSERT_TRUE(d.pictures.waitFor("the menu after key " + keys[n], is(expected[n + 1])));
    }
    ASSERT_TRUE(second.tap(SDL_CONTROLLER_BUTTON_A));
    ASSERT_TRUE(d.pictures.waitFor("the match", fightersAt(20, 600)));
    ASSERT_TRUE(first.tap(SDL_CONTROLLER_BUTTON_START));
    ASSERT_TRUE(d.pictures.waitFor("the menu again", is(expected.back())));
  });
  EXPECT_EQ(status, 0);
}

TEST_F(PadsInAWindow, TwoPadsWalkBothFightersAtOnceAndTheSecondsKickLandsAtTwentyFive) {
  const int status = play(kEnglishEdition, [&](Driver& d) {
    ASSERT_NO_FATAL_FAILURE(toTheMatch(d, kEnglishEdition));
    VirtualPad& first = *d.pads[0];
    VirtualPad& second = *d.pads[1];
    // Both hold their direction; one picture shows both moved, each by repeats of its own.
    std::vector<int> before{20, 600};
    SDL_LockJoysticks();
    first.set(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    second.set(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    SDL_UnlockJoysticks();
    const bool together = d.pictures.waitFor("both fighters moving in one picture", [&](const Screen& s) {
      const std::vector<int> now = bodies(s);
      if (now.size() != 2) return false;
      const bool both = now[0] != before[0] && now[1] != before[1];
      before = now;
      return both && now[0] >= 20 + 3 * kStepPixels && now[1] <= 600 - 3 * kStepPixels;
    });
    SDL_LockJoysticks();
    first.set(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
    second.set(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    SDL_UnlockJoysticks();
    ASSERT_TRUE(together);
    ASSERT_TRUE(first.read());
    ASSERT_TRUE(second.read());
    std::this_thread::sleep_for(300ms);  // the repeats already typed are walked
    std::vector<int> at = bodies(d.pictures.latest());
    ASSERT_EQ(at.size(), 2u);
    // Fighter 2 steps, one tap a step, until 25 pixels apart.
    while (at[1] - at[0] > 25) {
      ASSERT_TRUE(second.tap(SDL_CONTROLLER_BUTTON_DPAD_LEFT));
      at[1] -= kStepPixels;
      ASSERT_TRUE(d.pictures.waitFor("fighter 2 one step on", fightersAt(at[0], at[1])));
    }
    ASSERT_TRUE(second.tap(SDL_CONTROLLER_BUTTON_A));
    ASSERT_TRUE(d.pictures.waitFor("fighter 1 kicked to 47", [&](const Screen& s) {
      return health1(s) == 47 && bodies(s) == at;
    }));
    backToTheMenu(d, first, SDL_CONTROLLER_BUTTON_BACK);
  });
  EXPECT_EQ(status, 0);
}

TEST_F(PadsInAWindow, APadRemovedMidMatchStopsAndOneConnectedThenPlaysInItsPlace) {
  const int status = play(kEnglishEdition, [&](Driver& d) {
    ASSERT_NO_FATAL_FAILURE(toTheMatch(d, kEnglishEdition));
    VirtualPad& first = *d.pads[0];
    VirtualPad& second = *d.pads[1];
    first.set(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    ASSERT_TRUE(d.pictures.waitFor("fighter 1 walking", [](const Screen& s) {
      const std::vector<int> xs = bodies(s);
      return xs.size() == 2 && xs[0] >= 20 + 3 * kStepPixels;
    }));
    d.disconnect(first);  // still held
    ASSERT_TRUE(d.lines.waitFor(first.line("removed")));
    ASSERT_TRUE(d.lines.waitFor("fighter 1 has no gamepad"));
    std::this_thread::sleep_for(300ms);  // the repeats already typed are walked
    std::vector<int> at = bodies(d.pictures.latest());
    ASSERT_EQ(at.size(), 2u);
    // Fighter 2 walks on; fighter 1 stays where the removal left it in every picture.
    bool fighter1Stood = true;
    for (int step = 0; step < 6; ++step) {
      ASSERT_TRUE(second.tap(SDL_CONTROLLER_BUTTON_DPAD_LEFT));
      ASSERT_TRUE(d.pictures.waitFor("fighter 2 one step on", [&](const Screen& s) {
        const std::vector<int> xs = bodies(s);
        fighter1Stood = fighter1Stood && xs.size() == 2 && xs[0] == at[0];
        return xs.size() == 2 && xs[1] == at[1] - kStepPixels;
      }));
      at[1] -= kStepPixels;
    }
    EXPECT_TRUE(fighter1Stood) << "the removed pad's held direction went on";
    VirtualPad& third = d.connect(3);
    ASSERT_TRUE(d.lines.waitFor(third.line("plays fighter 1")));
    third.set(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    ASSERT_TRUE(d.pictures.waitFor("fighter 1 walking again", [&](const Screen& s) {
      const std::vector<int> xs = bodies(s);
      return xs.size() == 2 && xs[0] >= at[0] + 2 * kStepPixels;
    }));
    third.set(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
    backToTheMenu(d, second, SDL_CONTROLLER_BUTTON_START);
  });
  EXPECT_EQ(status, 0);
}

TEST_F(PadsInAWindow, TenPadsComeAndGoAndTheSeatsGoInTheOrderTheyCame) {
  const int status = play(kEnglishEdition, [&](Driver& d) {
    ASSERT_NO_FATAL_FAILURE(toTheMatch(d, kEnglishEdition));
    std::vector<VirtualPad*> pad{d.pads[0].get(), d.pads[1].get()};
    for (int n = 3; n <= 10; ++n) pad.push_back(&d.connect(n));
    for (std::size_t n = 2; n < pad.size(); ++n) {
      ASSERT_TRUE(d.lines.waitFor(pad[n]->line("waits: both fighters have a gamepad")));
    }
    // Gone in quick succession, waiting pads among them; each freed place goes to the pad that has
    // waited longest.
    for (const int gone : {0, 1, 2, 5, 6}) d.disconnect(*pad[static_cast<std::size_t>(gone)]);
    pad.push_back(&d.connect(11));
    d.disconnect(*pad[3]);
    const std::vector<std::string> seats{pad[2]->line("plays fighter 1"), pad[3]->line("plays fighter 2"),
                                         pad[4]->line("plays fighter 1"), pad[7]->line("plays fighter 2")};
    for (const std::string& line : seats) ASSERT_TRUE(d.lines.waitFor(line));
    ASSERT_TRUE(d.lines.inOrder(seats));
    // SDL may tell of the last pad's coming before or after the removal that follows it.
    ASSERT_TRUE(d.lines.waitFor(pad[10]->line("waits: both fighters have a gamepad")));
    // Pads that come and go faster than the game looks leave the seats as they are.
    for (int n = 12; n <= 16; ++n) d.connect(n);
    for (std::size_t n = d.pads.size() - 5; n < d.pads.size(); ++n) d.disconnect(*d.pads[n]);
    // The fighters' pads step them; a waiting pad does nothing.
    ASSERT_TRUE(pad[8]->tap(SDL_CONTROLLER_BUTTON_DPAD_RIGHT));
    ASSERT_TRUE(pad[4]->tap(SDL_CONTROLLER_BUTTON_DPAD_RIGHT));
    ASSERT_TRUE(d.pictures.waitFor("fighter 1 one step on", fightersAt(25, 600)));
    ASSERT_TRUE(pad[9]->tap(SDL_CONTROLLER_BUTTON_DPAD_LEFT));
    ASSERT_TRUE(pad[7]->tap(SDL_CONTROLLER_BUTTON_DPAD_LEFT));
    ASSERT_TRUE(d.pictures.waitFor("fighter 2 one step on", fightersAt(25, 595)));
    backToTheMenu(d, *pad[7], SDL_CONTROLLER_BUTTON_START);
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace ironfury

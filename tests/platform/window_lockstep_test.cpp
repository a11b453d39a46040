// The window as a lockstep machine, on SDL's dummy drivers: its rests end at once for the window's
// input and the link's datagrams, its keys are the window's, and two windows (one each side of a
// fork, as SDL keeps one window system a process) play the real game to the same picture.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

#include "display/display.h"
#include "display/errors.h"
#include "display/sound.h"
#include "editions/editions.h"
#include "game/flow.h"
#include "platform/desktop/window_lockstep_io.h"
#include "platform/desktop/window_match_host.h"
#include "platform/lockstep/key_message.h"
#include "platform/lockstep/lockstep_host.h"
#include "platform/sdl/game_sound_feed.h"
#include "tests/support/dummy_window.h"
#include "tests/support/pair_link.h"
#include "tests/support/virtual_pad.h"

namespace ironfury::testing {
namespace {

constexpr Time kMs = kTimeUnitsPerMillisecond;
constexpr Time kDelay = 50 * kMs;
// What "at once" must beat: far more than a loaded machine needs, far less than the rests it ends.
constexpr Time kPromptly = 1000 * kMs;
constexpr Time kLongRest = 8 * kTimeUnitsPerSecond;

std::unique_ptr<SdlHost> openDummy(const char* title) { return testing::openDummy(title, true); }

void typeText(char c) {
  SDL_Event event = textEvent(c);
  SDL_PushEvent(&event);
}

Time steadyNow() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return fromNanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

void sleepUntil(Time t) {
  const Time left = t - steadyNow();
  if (left > 0) std::this_thread::sleep_for(std::chrono::microseconds(left / kTimeUnitsPerMicrosecond));
}

// One window and the far end of its link, with no game: what ends the window's rests.
struct OneWindow {
  explicit OneWindow(std::optional<int> seat = std::nullopt) : io(*host, mine, kDelay, "one window", seat) {}
  std::unique_ptr<SdlHost> host = openDummy("one window");
  std::pair<int, int> fds = PairLink::makeDescriptors();
  PairLink mine{fds.first};
  PairLink far{fds.second};
  WindowLockstepIo io;

  // How long a rest meant to last kLongRest took, with `during` run on another thread meanwhile.
  Time restWith(const std::function<void()>& during) {
    const Time start = io.realNow();
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      during();
    });
    io.restUntil(start + kLongRest);
    const Time took = io.realNow() - start;
    other.join();
    return took;
  }
};

TEST(WindowLockstepIo, ADatagramFromTheLinkEndsARestAtOnce) {
  OneWindow w;
  ASSERT_TRUE(w.host);
  const std::vector<std::uint8_t> sent = {1, 2, 3, 4};
  const Time took = w.restWith([&] { w.far.send(sent); });
  EXPECT_LT(took, kPromptly) << "the rest slept on after the datagram came";
  int peer = -1;
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(w.io.receive(peer, got));
  EXPECT_EQ(peer, 0);
  EXPECT_EQ(got, sent);
}

// With nothing to end it, a rest lasts until its deadline on the steady clock: neither a spin nor a sleep past it.
TEST(WindowLockstepIo, ARestWithNothingToEndItLastsUntilItsDeadline) {
  OneWindow w;
  ASSERT_TRUE(w.host);
  const Time start = w.io.realNow();
  const Time rest = 100 * kMs;
  w.io.restUntil(start + rest);
  const Time took = w.io.realNow() - start;
  // A rest's timeout is whole microseconds, rounded down.
  EXPECT_GE(took, rest - 100 * kTimeUnitsPerMicrosecond);
  EXPECT_LT(took, rest + kPromptly);
}

// A datagram that came before the rest began leaves it nothing to wait for.
TEST(WindowLockstepIo, ADatagramThatCameBeforeTheRestEndsItAtOnce) {
  OneWindow w;
  ASSERT_TRUE(w.host);
  w.far.send(std::vector<std::uint8_t>{9});
  const Time guard = w.io.realNow() + kPromptly;
  while (w.mine.arrivals() == 0 && w.io.realNow() < guard) std::this_thread::yield();
  const Time start = w.io.realNow();
  w.io.restUntil(start + kLongRest);
  EXPECT_LT(w.io.realNow() - start, kPromptly);
}

// Keys typed in the window end a rest and are this machine's keys, in order; Alt+Enter is the
// window's own and never one of them.
TEST(WindowLockstepIo, KeysTypedInTheWindowEndARestAndAreTakenInOrder) {
  OneWindow w;
  ASSERT_TRUE(w.host);
  const Time took = w.restWith([] {
    typeText('q');
    SDL_Event altEnter = testing::altEnterEvent();
    SDL_PushEvent(&altEnter);
    typeText('w');
  });
  EXPECT_LT(took, kPromptly) << "the rest slept on after a key was typed";
  std::string typed;
  KeyText key;
  const Time guard = w.io.realNow() + kPromptly;
  while (typed.size() < 2 && w.io.realNow() < guard) {
    while (w.io.takeLocalKey(key)) typed += key;
    w.io.restUntil(w.io.realNow() + 10 * kMs);
  }
  EXPECT_EQ(typed, "qw");
}

// The pads play this machine's fighter, whichever it is: a guest's only pad punches with the
// second fighter's key.
TEST(WindowLockstepIo, APadPlaysThisMachinesFighter) {
  // SDL's dummy video reads no pads: window_lockstep_pads runs this on an X server of its own.
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (!driver || std::string(driver) != "x11") GTEST_SKIP() << "the pads need SDL_VIDEODRIVER=x11 and an X display";
  for (const int seat : {0, 1}) {
    SCOPED_TRACE(seat);
    OneWindow w(seat);
    ASSERT_TRUE(w.host);
    w.host->screenStarts(ScreenKind::Match);
    PressedPad pad("match pad");
    ASSERT_TRUE(pad.attached()) << SDL_GetError();
    std::vector<KeyText> typed;
    KeyText key;
    const Time guard = w.io.realNow() + 5 * kTimeUnitsPerSecond;
    // Pressed until the window has seated the pad and its press comes through.
    while (typed.empty() && w.io.realNow() < guard) {
      for (const bool down : {true, false}) {
        pad.set(SDL_CONTROLLER_BUTTON_X, down);
        w.io.restUntil(w.io.realNow() + 30 * kMs);
        while (w.io.takeLocalKey(key)) typed.push_back(key);
      }
    }
    ASSERT_FALSE(typed.empty()) << "the pad typed nothing";
    EXPECT_EQ(typed.front(), seat == 0 ? "q" : "8");
  }
}

// Closing the window, or a signal, ends a rest and ends the game once at the next look for keys;
// the game's ending may go on looking without being ended again. Returns the quit's status, or
// -1 when the game was not ended exactly once.
int endedOnceWith(const std::function<void()>& end) {
  OneWindow w;
  if (!w.host) return -1;
  EXPECT_LT(w.restWith(end), kPromptly);
  KeyText key;
  int thrown = 0, status = -1;
  for (int look = 0; look < 3; ++look) {
    try {
      while (w.io.takeLocalKey(key)) {
      }
    } catch (const QuitRequested& q) {
      ++thrown;
      status = q.status;
    }
  }
  EXPECT_EQ(thrown, 1);
  return thrown == 1 ? status : -1;
}

TEST(WindowLockstepIo, AClosedWindowEndsTheGameOnce) {
  EXPECT_EQ(endedOnceWith([] {
              SDL_Event quit{};
              quit.type = SDL_QUIT;
              SDL_PushEvent(&quit);
            }),
            0);
}

// A caught signal lasts for the process, so it is caught in a child of its own and the tests
// after this one run as they would alone.
TEST(WindowLockstepIo, ASignalEndsTheGameOnce) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SdlHost::catchSignals();
    _exit(endedOnceWith([] { std::raise(SIGTERM); }) == 128 + SIGTERM ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the signal did not end the game once with 128 + SIGTERM";
}

TEST(WindowLockstepIo, TheTitleShowsTheDelayAndTheStalls) {
  struct Case {
    Time delay;
    std::size_t stalls;
    const char* title;
  };
  for (const Case& c : {Case{50 * kMs, 3, "Fury - delay 50 ms, 3 stalls"}, Case{17 * kMs, 1, "Fury - delay 17 ms, 1 stall"},
                        Case{kTimeUnitsPerSecond / 60, 0, "Fury - delay 17 ms, 0 stalls"}}) {
    EXPECT_EQ(matchTitle("Fury", c.delay, c.stalls), c.title);
  }
}

// The window's title follows the stalls at most once a second: a run of stalls does not flood the
// window with titles.
TEST(WindowLockstepIo, TheTitleChangesAtMostOnceASecond) {
  OneWindow w;
  ASSERT_TRUE(w.host);
  const Screen picture{};
  lockstep::LockstepStats stats;
  stats.stalls = 1;
  w.io.yielded(Frame{picture, 1}, stats);
  EXPECT_EQ(w.host->title(), matchTitle("one window", kDelay, 1));
  stats.stalls = 2;
  w.io.yielded(Frame{picture, 1}, stats);
  EXPECT_EQ(w.host->title(), matchTitle("one window", kDelay, 1)) << "a second title within the second";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  stats.stalls = 3;
  w.io.yielded(Frame{picture, 1}, stats);
  EXPECT_EQ(w.host->title(), matchTitle("one window", kDelay, 3));
}

// The sound device reads the output no later than the game's own time: stepped further, the
// output would answer the game's next question for a later time than the game asks at.
TEST(GameSoundFeed, NeverStepsTheOutputPastTheGame) {
  const auto queueTwo = [](SoundOutput& out) {
    ASSERT_TRUE(out.tryQueue(0, SoundRecord{true, 20, 1000}));
    ASSERT_TRUE(out.tryQueue(0, SoundRecord{true, 20, 2000}));
  };
  SoundOutput played, untouched;
  queueTwo(played);
  queueTwo(untouched);
  const Time game = 5 * kMs;
  GameSoundFeed feed{played, [game] { return game; }};
  std::vector<TimelineEntry> heard;
  // The device is a whole second ahead of the game (a stall).
  feed.timeline(kTimeUnitsPerSecond, 0, heard);
  EXPECT_GE(feed.silentFrom(kTimeUnitsPerSecond), game);
  EXPECT_EQ(played.room(game), untouched.room(game)) << "the device stepped the output past the game";
  EXPECT_EQ(played.whenSilent(game), untouched.whenSilent(game));
  // What the game queued still plays on from there: both records are heard.
  EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](const TimelineEntry& e) { return e.divisor == 2000; }), 1);
}

// The window's match host, telling the device of each yield point and of the sound itself (a
// lockstep host that tells it too tells it of the same frames and output again, which changes nothing).
class MatchHost : public WindowMatchHost {
 public:
  MatchHost(lockstep::LockstepHost& host, WindowLockstepIo& io, SdlHost& window)
      : WindowMatchHost(host, window), io_(io) {}
  void service(KeyBuffer& keys, const Frame& frame) override {
    match_.service(keys, frame);
    io_.yielded(frame, match_.stats());
  }
  void waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) override {
    match_.waitUntil(deadline, keys, frame);
    io_.yielded(frame, match_.stats());
  }
  void attachSound(SoundOutput& output) override {
    match_.attachSound(output);
    io_.soundAttached(output);
  }

 private:
  WindowLockstepIo& io_;
};

struct Press {
  Time at;  // since the agreed start
  char key;
};

struct Played {
  Screen screen{};
  bool reachedEnd = false;
  std::string failure;
  lockstep::LockstepStats stats;
  std::string title;
  Time keyToPicture = -1;  // from the watched key's press to the first new picture after it
};

constexpr char kWatchedKey = ' ';

// One machine: its window, its keys typed into the window at their times, the real game until `until`.
Played playMachine(int seat, int linkFd, Time realStart, const std::vector<Press>& presses, Time until,
                   Time holdBack) {
  Played out;
  std::unique_ptr<SdlHost> window = openDummy("match");
  if (!window) return out;
  PairLink link(linkFd);
  WindowLockstepIo io(*window, link, kDelay, "match", seat);
  // Pictures as they reach the window, to time the watched key by.
  std::mutex shownMutex;
  std::vector<std::pair<Time, Screen>> shown;
  window->onPresent([&](const Screen& s) {
    const std::lock_guard lock(shownMutex);
    if (shown.empty() || !(shown.back().second == s)) shown.emplace_back(steadyNow(), s);
  });
  sleepUntil(realStart + holdBack);
  lockstep::LockstepSettings settings;
  settings.seat = seat;
  settings.inputDelay = kDelay;
  settings.until = until;
  settings.realStart = realStart;
  lockstep::LockstepHost host(io, settings);
  io.followGameClock([&host] { return host.now(); });
  MatchHost matchHost(host, io, *window);
  Time watchedAt = -1;
  std::thread typist([&] {
    for (const Press& p : presses) {
      sleepUntil(realStart + p.at);
      if (p.key == kWatchedKey) watchedAt = steadyNow();
      typeText(p.key);
    }
  });
  {
    Display display(matchHost);
    try {
      runGame(display, kEnglishEdition);
    } catch (const lockstep::RunStopped&) {
      out.reachedEnd = true;
    } catch (const std::exception& e) {
      out.failure = e.what();
    } catch (const QuitRequested& q) {
      out.failure = "the window asked to quit with " + std::to_string(q.status);
    }
    out.screen = display.screen();
    try {
      display.endProgram();
    } catch (const std::exception& e) {
      out.failure += std::string(" and at the end: ") + e.what();
    }
  }
  typist.join();
  out.stats = host.stats();
  out.title = window->title();
  const std::lock_guard lock(shownMutex);
  if (watchedAt >= 0) {
    const auto before = std::find_if(shown.rbegin(), shown.rend(), [&](const auto& p) { return p.first < watchedAt; });
    for (const auto& [at, picture] : shown) {
      if (at > watchedAt && (before == shown.rend() || !(picture == before->second))) {
        out.keyToPicture = at - watchedAt;
        break;
      }
    }
  }
  return out;
}

// One machine's match host on a dummy window, its link's far end in the test's hand.
struct WindowMatch {
  explicit WindowMatch(const char* title)
      : window(openDummy(title)), ends(PairLink::makeDescriptors()), mine(ends.first), far(ends.second) {
    if (!window) return;
    io = std::make_unique<WindowLockstepIo>(*window, mine, kDelay, title, 0);
    lockstep::LockstepSettings settings;
    settings.seat = 0;
    settings.inputDelay = kDelay;
    host = std::make_unique<lockstep::LockstepHost>(*io, settings);
    io->followGameClock([h = host.get()] { return h->now(); });
    matchHost = std::make_unique<WindowMatchHost>(*host, *window);
  }
  std::unique_ptr<SdlHost> window;
  std::pair<int, int> ends;
  PairLink mine, far;
  std::unique_ptr<WindowLockstepIo> io;
  std::unique_ptr<lockstep::LockstepHost> host;
  std::unique_ptr<WindowMatchHost> matchHost;
};

// The pads and the seat bar both follow the screens: a match host that told only the window would
// let a player move the other fighter on a machine whose peer bars it, and the match would part.
TEST(WindowMatchHost, TellsTheLockstepHostOfEachScreen) {
  WindowMatch m("screens");
  ASSERT_TRUE(m.window);
  for (const auto& [kind, inMatch] : {std::pair{ScreenKind::Match, true}, std::pair{ScreenKind::Menu, false},
                                      std::pair{ScreenKind::Match, true}, std::pair{ScreenKind::AnyKey, false}}) {
    m.matchHost->screenStarts(kind);
    EXPECT_EQ(m.host->inMatch(), inMatch);
  }
}

// The match's ending can fail (here the other machine breaks its stream while the ending waits
// for it): the sound device must be closed all the same before the output it reads goes.
TEST(WindowMatchHost, ClosesTheSoundDeviceWhenTheEndingFails) {
  WindowMatch m("ending");
  ASSERT_TRUE(m.window);
  {
    auto display = std::make_unique<Display>(*m.matchHost);
    lockstep::KeyMessage broken;
    broken.sections = {{1, 10'000, 0, {{0, "4"}}}};  // a key before the time it promised
    m.far.send(lockstep::encode(broken));
    while (m.mine.arrivals() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_THROW(display->endProgram(), lockstep::PeerBroke);
  }
  // The output is gone with the display: nothing may read it from here on (the address sanitizer
  // tells, as the window closes the device on its way out).
}

static_assert(std::is_trivially_copyable_v<Screen>);

// Two windows play the real game in lockstep, each with its keys typed into its own window; the
// second process starts its game a little late, so the first stalls for it.
TEST(WindowLockstepIo, TwoWindowsPlayTheGameToTheSamePicture) {
  const std::vector<Press> first = {{500 * kMs, kWatchedKey}, {1000 * kMs, '5'}, {1600 * kMs, 'a'}, {1900 * kMs, 's'},
                                    {2300 * kMs, 'q'},        {2700 * kMs, 'a'}, {3100 * kMs, 'z'}};
  const std::vector<Press> second = {{1700 * kMs, '4'}, {2000 * kMs, '6'}, {2500 * kMs, '8'}, {2900 * kMs, '4'}};
  const Time until = 4 * kTimeUnitsPerSecond;
  const Time realStart = steadyNow() + 300 * kMs;
  const auto [mineFd, farFd] = PairLink::makeDescriptors();
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(mineFd);
    close(results[0]);
    const Played far = playMachine(1, farFd, realStart, second, until, 400 * kMs);
    const unsigned char ok = far.reachedEnd ? 1 : 0;
    bool written = write(results[1], &ok, 1) == 1;
    written = written && write(results[1], &far.screen, sizeof far.screen) == static_cast<ssize_t>(sizeof far.screen);
    _exit(written ? 0 : 1);
  }
  close(farFd);
  close(results[1]);
  const Played mine = playMachine(0, mineFd, realStart, first, until, 0);
  unsigned char farOk = 0;
  Screen farScreen{};
  const bool read1 = read(results[0], &farOk, 1) == 1;
  std::size_t got = 0;
  while (read1 && got < sizeof farScreen) {
    const ssize_t n = read(results[0], reinterpret_cast<char*>(&farScreen) + got, sizeof farScreen - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(results[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(mine.reachedEnd) << mine.failure;
  EXPECT_EQ(farOk, 1) << "the other window's game did not reach the end";
  ASSERT_EQ(got, sizeof farScreen);
  EXPECT_TRUE(mine.screen == farScreen) << "the two windows ended on different pictures";
  EXPECT_FALSE(mine.screen == Screen{}) << "nothing was drawn";
  // The watched key shows in its own window within the delay and a loose margin.
  EXPECT_GE(mine.keyToPicture, 0) << "the key never changed the picture";
  EXPECT_LT(mine.keyToPicture, kDelay + kPromptly);
  // The other machine came late: the first stalled, and its title says so.
  EXPECT_GE(mine.stats.stalls, 1u);
  EXPECT_NE(mine.title.find("delay 50 ms, "), std::string::npos) << mine.title;
  const std::size_t shownStalls = std::strtoul(mine.title.substr(mine.title.find("ms, ") + 4).c_str(), nullptr, 10);
  EXPECT_GE(shownStalls, 1u) << mine.title;
  EXPECT_LE(shownStalls, mine.stats.stalls) << mine.title;
  std::printf("key to own picture: %.1f ms, stalls %zu, title \"%s\"\n", toSeconds(mine.keyToPicture) * 1000,
              mine.stats.stalls, mine.title.c_str());
}

}  // namespace
}  // namespace ironfury::testing

// The real program's window on X11 at rest: how often its threads wake in the menu, with and
// without pads plugged in, and how fast a key, a pad or a watched descriptor typed inside a grown
// idle rest reaches the screen, with and without X events pending. Run under Xvfb by
// window_rest_test.sh; the bounds are loose for a loaded machine and tight for a missed wake-up.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "editions/editions.h"
#include "platform/desktop/program.h"
#include "platform/sdl/sdl_host.h"
#include "platform/sdl/sdl_input_source.h"
#include "tests/platform/x_typist.h"
#include "tests/support/thread_use.h"
#include "tests/support/virtual_pad.h"

namespace ironfury {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 30s;
constexpr const char* kTitle = "Iron Fury V1.1";

// When each picture reached the window.
class Presents {
 public:
  void presented() {
    std::lock_guard lock(mutex_);
    times_.push_back(Clock::now());
    changed_.notify_all();
  }
  // Waits for a present after `after`; its time, or nothing.
  std::optional<Clock::time_point> after(Clock::time_point after) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> found;
    changed_.wait_for(lock, kPatience, [&] {
      for (const Clock::time_point t : times_) {
        if (t > after) found = t;
        if (found) return true;
      }
      return false;
    });
    return found;
  }
  // Waits until `quiet` passes with no present.
  void settle(std::chrono::milliseconds quiet) {
    for (;;) {
      std::this_thread::sleep_for(quiet);
      std::lock_guard lock(mutex_);
      if (times_.empty() || Clock::now() - times_.back() >= quiet) return;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> times_;
};

// An input whose descriptor becomes readable as a pad's device node does: each byte written types "2".
class PipeSource : public InputSource {
 public:
  PipeSource() {
    if (pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
  }
  ~PipeSource() override {
    for (const int fd : ends_) {
      if (fd >= 0) close(fd);
    }
  }
  int writeEnd() const { return ends_[1]; }
  bool handle(const SDL_Event&, Time, std::vector<KeyText>&) override { return false; }
  void update(Time, std::vector<KeyText>& typed) override {
    for (; pending_ > 0; --pending_) typed.push_back(next_ = next_ == "2" ? "8" : "2");
  }
  Time nextDeadline() const override { return kNoDeadline; }
  bool needsPolling() const override { return false; }
  void descriptors(std::vector<int>& fds) const override { fds.push_back(ends_[0]); }
  void drain(int fd, Time) override {
    char byte = 0;
    if (fd == ends_[0] && read(fd, &byte, 1) == 1) ++pending_;
  }

 private:
  int ends_[2] = {-1, -1};
  int pending_ = 0;
  KeyText next_ = "8";
};

// What a case does while the program runs in the menu.
struct Menu {
  long gameThread;
  Presents& presents;
  testing::XTypist& typist;
  PipeSource* pipe = nullptr;
  std::vector<std::unique_ptr<testing::PressedPad>> pads;
};

// Runs the English program to its menu, waits for the jingle and the audio's rest, runs `steps`,
// then closes the window.
void inTheMenu(int padCount, const std::function<void(Menu&)>& steps) {
  setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Presents presents;
  testing::XTypist typist;
  ASSERT_TRUE(typist.ok()) << "no X display: run through window_rest_test.sh";
  const long game = testing::threadId();
  std::thread driver;
  const int status = runProgram("ironfury", kEnglishEdition, [&](SdlHost& host) {
    host.onPresent([&](const Screen&) { presents.presented(); });
    auto source = std::make_unique<PipeSource>();
    PipeSource* pipe = source.get();
    host.addInputSource(std::move(source));
    driver = std::thread([&, pipe] {
      Menu menu{game, presents, typist, pipe, {}};
      for (int n = 0; n < padCount; ++n) {
        menu.pads.push_back(std::make_unique<testing::PressedPad>("rest test pad"));
        EXPECT_TRUE(menu.pads.back()->attached()) << SDL_GetError();
      }
      const auto giveUp = Clock::now() + kPatience;
      while (!typist.focus(kTitle) && Clock::now() < giveUp) std::this_thread::sleep_for(10ms);
      presents.settle(300ms);
      typist.key("space", true);
      typist.key("space", false);
      // The menu's jingle, then the audio's second of silence before it rests.
      presents.settle(1500ms);
      std::this_thread::sleep_for(1500ms);
      steps(menu);
      menu.pads.clear();
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    });
  });
  if (driver.joinable()) driver.join();
  EXPECT_EQ(status, 0);
}

struct ToPicture {
  double median = 1e9, slowest = 1e9;  // ms
};

// Presses `press` several times, each inside an idle rest grown for 2.5 s; the times to the
// picture each changes.
ToPicture timesToPicture(Menu& menu, const std::function<void(int)>& press) {
  constexpr int kPresses = 5;
  std::vector<double> ms;
  for (int n = 0; n < kPresses; ++n) {
    std::this_thread::sleep_for(2500ms);
    const Clock::time_point pressed = Clock::now();
    press(n);
    const std::optional<Clock::time_point> shown = menu.presents.after(pressed);
    EXPECT_TRUE(shown) << "press " << n << " changed no picture";
    if (!shown) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(*shown - pressed).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("  to the picture: median %.2f ms, slowest %.2f ms\n", ms[kPresses / 2], ms.back());
  return {ms[kPresses / 2], ms.back()};
}

double medianToPicture(Menu& menu, const std::function<void(int)>& press) {
  return timesToPicture(menu, press).median;
}

// A missed wake-up costs 16 to 70 ms (or the longest idle rest); a loaded machine a few.
constexpr double kPromptMs = 12;
constexpr double kSlowestMs = 150;

// The cursor keys of the menu: down, then up again, so each press changes the picture.
const char* menuKey(int n) { return n % 2 == 0 ? "2" : "8"; }

TEST(WindowAtRest, TheMenuWaitingForAKeyWakesHardlyAtAll) {
  for (const int pads : {0, 2}) {
    SCOPED_TRACE(::testing::Message() << pads << " pads plugged in");
    inTheMenu(pads, [&](Menu& menu) {
      constexpr auto kSpan = 3s;
      const auto before = testing::threadUse();
      std::this_thread::sleep_for(kSpan);
      // The game's thread, the window's and SDL's; not this one nor a sanitizer's.
      const long woke = testing::wakeUpsSince(before, [&](long id, const testing::ThreadUse& use) {
        return id == menu.gameThread || use.name == "window" || use.name.rfind("SDL", 0) == 0;
      });
      std::printf("  %d pads: %ld wake-ups in 3 s\n", pads, woke);
      // The goal is 2 a second; before, 62 (and 297 with pads) woke.
      EXPECT_LE(woke, 15) << "wake-ups in the menu over 3 s with " << pads << " pads";
    });
  }
}

TEST(WindowAtRest, AKeyInAGrownRestReachesTheScreenAtOnce) {
  inTheMenu(0, [&](Menu& menu) {
    EXPECT_LE(medianToPicture(menu, [&](int n) {
      menu.typist.key(menuKey(n), true);
      menu.typist.key(menuKey(n), false);
    }), kPromptMs);
  });
}

// X events keep coming (the pointer moving over the window) while the picture is handed over.
TEST(WindowAtRest, AKeyReachesTheScreenAtOnceWhileXEventsKeepComing) {
  inTheMenu(0, [&](Menu& menu) {
    std::atomic<bool> moving{true};
    std::thread mover([&] {
      testing::XTypist pointer;
      for (int i = 0; moving; ++i) {
        pointer.movePointer(700 + i % 200, 600);
        std::this_thread::sleep_for(200us);
      }
    });
    const ToPicture times = timesToPicture(menu, [&](int n) {
      menu.typist.key(menuKey(n), true);
      menu.typist.key(menuKey(n), false);
    });
    moving = false;
    mover.join();
    EXPECT_LE(times.median, kPromptMs);
    // A picture held back while events keep coming waits for a gap in them: hundreds of ms.
    EXPECT_LE(times.slowest, kSlowestMs);
  });
}

TEST(WindowAtRest, APadPressInAGrownRestReachesTheScreenAtOnce) {
  inTheMenu(2, [&](Menu& menu) {
    EXPECT_LE(medianToPicture(menu, [&](int n) {
      const auto button = n % 2 == 0 ? SDL_CONTROLLER_BUTTON_DPAD_DOWN : SDL_CONTROLLER_BUTTON_DPAD_UP;
      menu.pads[0]->set(button, true);
      std::this_thread::sleep_for(20ms);
      menu.pads[0]->set(button, false);
    }), kPromptMs);
  });
}

// What a pad's device node does: the window rests on the descriptor and wakes when it is readable.
TEST(WindowAtRest, AWatchedDescriptorInAGrownRestReachesTheScreenAtOnce) {
  inTheMenu(0, [&](Menu& menu) {
    EXPECT_LE(medianToPicture(menu, [&](int) {
      const char byte = 1;
      ASSERT_EQ(write(menu.pipe->writeEnd(), &byte, 1), 1);
    }), kPromptMs);
  });
}

}  // namespace
}  // namespace ironfury

// The real program's window under Xvfb at rest: wake-ups (voluntary context switches) and CPU of
// each thread in the menu and in an idle match, with no pad and with two (SDL's virtual ones)
// plugged in, beside a loop of 1 ms sleeps measured the same way in the same run; then a pad's
// first press to the picture beside a key's, each inside a grown idle rest.
//
// Usage: rest_bench [SECONDS_PER_STATE]   (default 20)
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editions/editions.h"
#include "platform/desktop/program.h"
#include "platform/sdl/sdl_host.h"
#include "tests/platform/x_typist.h"
#include "tests/support/thread_use.h"
#include "tests/support/virtual_pad.h"

namespace {

using namespace ironfury;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// The driver finds the window by this title and keeps retrying until focus succeeds, so it must
// match the title the program gives its window.
constexpr const char* kTitle = "Iron Fury V1.1";

// Wake-ups a second and share of a core, per kind of thread.
struct Use {
  // The CPU share is summed over the measured threads, so two busy cores would read as 200.
  double game = 0, window = 0, audio = 0, whole = 0, cpuPercent = 0;
};

// Subtracts two snapshots of the per-thread counters taken a span apart. The thread `except` is
// left out so that the driver's own work isn't charged to the program. A thread born during the
// span counts from zero, and one that ends before the second snapshot drops out.
Use measure(long except, std::chrono::seconds span, long gameThread) {
  const auto before = ironfury::testing::threadUse();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  // Rates divide by the time that really passed, as a sleep may overrun its span.
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  Use use;
  long long cpu = 0;
  for (const auto& [id, now] : ironfury::testing::threadUse()) {
    if (id == except) continue;
    const auto was = before.find(id);
    const double woke = static_cast<double>(now.wakeUps - (was == before.end() ? 0 : was->second.wakeUps)) / seconds;
    cpu += now.cpuNs - (was == before.end() ? 0 : was->second.cpuNs);
    if (id == gameThread) {
      use.game += woke;
    } else if (now.name.rfind("SDLAudio", 0) == 0) {
      use.audio += woke;
    } else {
      use.window += woke;  // the window's thread, and any other of SDL's
    }
    use.whole += woke;
  }
  use.cpuPercent = 100.0 * static_cast<double>(cpu) / (seconds * 1e9);
  return use;
}

// Carries the time of the latest present from the program's callback to the driver thread, with
// the mutex guarding it on both sides.
class Presents {
 public:
  void presented() {
    std::lock_guard lock(mutex_);
    last_ = Clock::now();
    changed_.notify_all();
  }
  // Waits up to 10 s for a present later than t. The condition is tested before sleeping, so a
  // present that came before the call isn't missed. The result is the latest present, which need
  // not be the first after t.
  std::optional<Clock::time_point> after(Clock::time_point t) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 10s, [&] { return last_ > t; })) return std::nullopt;
    return last_;
  }
  void settle(std::chrono::milliseconds quiet) {
    for (;;) {
      // Sleeps without the lock, so presents can still be recorded; one that falls within the
      // quiet time causes another round.
      std::this_thread::sleep_for(quiet);
      std::lock_guard lock(mutex_);
      if (Clock::now() - last_ >= quiet) return;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point last_{};
};

// Median and slowest ms from each press to the picture it changes, 2 s into an idle rest each.
std::pair<double, double> toPicture(Presents& presents, const std::function<void(int)>& press) {
  // A press that shows nothing within 10 s is left out. With all seven shown the median is ms[3];
  // with an even number it is the upper of the middle two.
  std::vector<double> ms;
  for (int n = 0; n < 7; ++n) {
    std::this_thread::sleep_for(2s);
    const auto t0 = Clock::now();
    press(n);
    if (const auto shown = presents.after(t0)) ms.push_back(std::chrono::duration<double, std::milli>(*shown - t0).count());
  }
  // Minus one marks a series in which no press reached the picture.
  if (ms.empty()) return {-1, -1};
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

void row(const char* state, const Use& u, const Use& loop) {
  std::printf("%-26s %10.1f %10.1f %10.1f %10.1f %9.3f %%  %10.4f %10.4f\n", state, u.game, u.window, u.audio, u.whole,
              u.cpuPercent, u.whole / loop.whole, u.cpuPercent / loop.cpuPercent);
}

}  // namespace

int main(int argc, char** argv) {
  const auto span = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 20);
  // Set before SDL starts, so that pad events arrive even when the window lacks the focus.
  setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Use loop;
  {
    long loopThread = 0;
    std::thread sleeper([&] {
      loopThread = ironfury::testing::threadId();
      // Outlives both snapshots, since at() below throws for a thread that is gone. With a 20 s
      // span they fall at about 0.2 s and 20.2 s, and the loop ends at about 20.5 s.
      const auto until = Clock::now() + span + 500ms;
      while (Clock::now() < until) std::this_thread::sleep_for(1ms);
    });
    std::this_thread::sleep_for(200ms);
    const auto before = ironfury::testing::threadUse();
    std::this_thread::sleep_for(span);
    const auto after = ironfury::testing::threadUse();
    // The join also makes loopThread, written by the sleeper, ready to read here.
    sleeper.join();
    const double seconds = static_cast<double>(span.count());
    loop.whole = static_cast<double>(after.at(loopThread).wakeUps - before.at(loopThread).wakeUps) / seconds;
    loop.cpuPercent = 100.0 * static_cast<double>(after.at(loopThread).cpuNs - before.at(loopThread).cpuNs) / (seconds * 1e9);
  }
  std::printf("%-26s %10s %10s %10s %10s %11s  %10s %10s\n", "wake-ups a second", "game", "window", "audio", "whole",
              "CPU", "x loop", "CPU x loop");
  std::printf("%-26s %10s %10s %10s %10.1f %9.3f %%\n", "loop of 1 ms sleeps", "", "", "", loop.whole, loop.cpuPercent);
  std::pair<double, double> key, pad;
  for (const int pads : {0, 2}) {
    ironfury::testing::XTypist typist;
    if (!typist.ok()) {
      std::fprintf(stderr, "rest_bench: no X display\n");
      return 1;
    }
    Presents presents;
    std::thread driver;
    // This thread calls runProgram, and its wake-ups are the ones reported as the game's.
    const long game = ironfury::testing::threadId();
    runProgram("ironfury", kEnglishEdition, [&](SdlHost& host) {
      host.onPresent([&](const Screen&) { presents.presented(); });
      // The driver needs its own thread because this one is occupied by the program until the quit
      // event.
      driver = std::thread([&] {
        const long self = ironfury::testing::threadId();
        std::vector<std::unique_ptr<ironfury::testing::PressedPad>> plugged;
        for (int n = 0; n < pads; ++n) plugged.push_back(std::make_unique<ironfury::testing::PressedPad>("bench pad"));
        while (!typist.focus(kTitle)) std::this_thread::sleep_for(10ms);
        presents.settle(300ms);
        typist.key("space", true);
        typist.key("space", false);
        // Measuring starts only after drawing has stopped and a further pause has let the idle
        // rest grow.
        presents.settle(1500ms);
        std::this_thread::sleep_for(1500ms);
        const Use menu = measure(self, span, game);
        row(pads == 0 ? "menu waiting" : "menu waiting, 2 pads", menu, loop);
        if (pads == 2) {
          const char* keys[] = {"2", "8"};
          key = toPicture(presents, [&](int n) {
            typist.key(keys[n % 2], true);
            typist.key(keys[n % 2], false);
          });
          pad = toPicture(presents, [&](int n) {
            const auto b = n % 2 == 0 ? SDL_CONTROLLER_BUTTON_DPAD_DOWN : SDL_CONTROLLER_BUTTON_DPAD_UP;
            // The 20 ms hold isn't added to the result, because the present is timed in the
            // callback, not when the wait begins.
            plugged[0]->set(b, true);
            std::this_thread::sleep_for(20ms);
            plugged[0]->set(b, false);
          });
          // Back on Start Game.
          typist.key("8", true);
          typist.key("8", false);
          std::this_thread::sleep_for(300ms);
        }
        typist.key("5", true);
        typist.key("5", false);
        std::this_thread::sleep_for(3s);
        const Use match = measure(self, span, game);
        row(pads == 0 ? "idle match" : "idle match, 2 pads", match, loop);
        // Unplugs the pads while SDL is still running, before the quit event lets the program shut
        // down.
        plugged.clear();
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
      });
    });
    // The driver uses presents and typist by reference, so it must end before this pass does. It
    // isn't joinable if the program returned without calling the setup.
    if (driver.joinable()) driver.join();
  }
  std::printf("\nfirst press to the picture, inside a grown idle rest (7 presses each; goal: median below 4 ms)\n");
  std::printf("%-26s %10s %10s\n", "", "median ms", "slowest ms");
  std::printf("%-26s %10.2f %10.2f\n", "key (X test extension)", key.first, key.second);
  std::printf("%-26s %10.2f %10.2f   (%.2f x the key's median)\n", "pad (virtual, an event)", pad.first, pad.second,
              pad.first / key.first);
  return 0;
}

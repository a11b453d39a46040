// Test support: a late watcher's fast-forward, and its reference.
#include "tests/support/late_watcher.h"

#include <chrono>
#include <deque>
#include <random>

#include "display/display.h"
#include "editions/editions.h"
#include "game/flow.h"
#include "platform/lockstep/lockstep_host.h"
#include "platform/lockstep/watch_feed.h"

namespace ironfury::testing {

namespace {

constexpr Time kMs = kTimeUnitsPerMillisecond;
constexpr Time kSecond = kTimeUnitsPerSecond;

// A watcher's device that was sent the whole history on joining, long after the play ended.
class CaughtUpIo : public lockstep::LockstepIo {
 public:
  // Real time stands at twice the play's length and never moves: for an hour of play it reads two
  // hours throughout, so the whole game is overdue from the first call.
  explicit CaughtUpIo(const ScriptedPlay& play) : now_(2 * play.until) {
    lockstep::Streams streams;
    for (std::size_t seat = 0; seat < lockstep::kSeats; ++seat) {
      for (const TimedKey& k : play.keys[seat]) streams[seat].keys.push_back({lockstep::microsecondsFrom(k.at), k.key});
      // The bound is exclusive, so one microsecond is added to cover a key at the very end: 10 s
      // of play gives 10,000,001.
      streams[seat].below = lockstep::microsecondsFrom(play.until) + 1;
    }
    lockstep::WatchFeed feed;
    // The feed turns the full streams into messages here, before the host exists; receive() then
    // hands them out in order, as from peer 0.
    for (auto& m : feed.update(streams, {}, lockstep::microsecondsFrom(now_))) messages_.push_back(std::move(m));
  }
  Time realNow() override { return now_; }
  // Returns at once: the clock stands still, so a real wait would gain nothing.
  void restUntil(Time) override {}
  void send(int, std::span<const std::uint8_t>) override {}
  bool receive(int& peer, std::vector<std::uint8_t>& m) override {
    if (messages_.empty()) return false;
    peer = 0;
    m = std::move(messages_.front());
    messages_.pop_front();
    return true;
  }
  bool takeLocalKey(KeyText&) override { return false; }

 private:
  Time now_;
  std::deque<std::vector<std::uint8_t>> messages_;
};

template <typename Body>
double timed(Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

ScriptedPlay scriptedPlay(Time length, unsigned seed) {
  static const char* kFighting[2][6] = {{"a", "s", "q", "z", "w", "x"}, {"4", "6", "8", "/", "2", "0"}};
  std::mt19937 random(seed);
  // Whole milliseconds from lo up to but not including hi: 500 to 1500 ms has 1000 steps and gives
  // 500 to 1499. hi must be at least 1 ms above lo, or the remainder divides by zero.
  auto between = [&](Time lo, Time hi) { return lo + static_cast<Time>(random() % static_cast<std::uint32_t>((hi - lo) / kMs)) * kMs; };
  ScriptedPlay play;
  play.until = length;
  play.keys[0].push_back({500 * kMs, " "});  // past the title
  Time at = kSecond;
  // A round starts only with more than three minutes left, so a length of 181 s or less yields
  // just the opening space.
  while (at < length - 3 * 60 * kSecond) {
    at += between(10 * kSecond, 120 * kSecond);  // a while on the menu
    play.keys[0].push_back({at, "5"});
    const Time matchEnd = at + between(60 * kSecond, 150 * kSecond);
    for (std::size_t seat = 0; seat < lockstep::kSeats; ++seat) {
      for (Time t = at + between(500 * kMs, 1500 * kMs); t < matchEnd; t += between(150 * kMs, 700 * kMs)) {
        // Every time so far is a whole millisecond; the extra microsecond for seat 1 keeps the two
        // seats from ever pressing at the same instant.
        play.keys[seat].push_back({t + static_cast<Time>(seat) * kTimeUnitsPerMicrosecond, kFighting[seat][random() % 6]});
      }
    }
    // Fighting keys stop before matchEnd, so Escape a second later keeps seat 0's list in time
    // order.
    at = matchEnd + kSecond;
    play.keys[0].push_back({at, "\x1b"});  // out to the menu
    at += kSecond;
  }
  return play;
}

// The measured time also covers building the feed, the host and the display, and copying out the
// typed keys.
FastForward fastForwardWatcher(const ScriptedPlay& play) {
  FastForward out;
  out.seconds = timed([&] {
    CaughtUpIo io(play);
    lockstep::LockstepSettings settings;
    settings.until = play.until;
    settings.realStart = 0;
    lockstep::LockstepHost host(io, settings);
    Display display(host);
    try {
      // Only an exception leaves this loop; one other than RunStopped passes on to the caller.
      for (;;) runGame(display, kEnglishEdition);  // a quit starts the program again
    } catch (const lockstep::RunStopped&) {
      out.reachedEnd = true;
    }
    // A typed entry holds only seat and sequence number, so the text is looked up in that seat's
    // stream. Entries are copied whatever their dropped and barred flags say.
    for (const lockstep::TypedKey& k : host.typed()) {
      out.typed.push_back({k.gameAt, host.clock().stream(k.seat).keys[k.seq].text});
    }
  });
  return out;
}

double headlessSeconds(const std::vector<ScriptedKey>& typed, Time until) {
  return timed([&] {
    HeadlessHost host(typed, until);
    Display display(host);
    try {
      for (;;) runGame(display, kEnglishEdition);
    } catch (const RunStopped&) {
    }
  });
}

}  // namespace ironfury::testing

// Test support: one machine of a lockstep match over a real match link, headless: steady real
// time, rests that an arrival ends at once, and its player's keys typed at scripted real times.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/lockstep/lockstep_io.h"
#include "platform/net/match_link.h"
#include "tests/support/lockstep_match.h"

namespace ironfury::testing {

class LinkIo : public lockstep::LockstepIo {
 public:
  using Clock = std::chrono::steady_clock;

  // `keys` at real times since `gameTimeZero`, in order.
  LinkIo(net::MatchLink& link, std::vector<TimedKey> keys, Clock::time_point gameTimeZero);
  ~LinkIo() override;
  LinkIo(const LinkIo&) = delete;
  LinkIo& operator=(const LinkIo&) = delete;

  // Game time 0 on realNow()'s scale, for the lockstep host's settings.
  Time realStart() const { return realOf(zero_); }

  Time realNow() override { return realOf(Clock::now()); }
  void restUntil(Time realDeadline) override;
  void send(int peer, std::span<const std::uint8_t> datagram) override;
  bool receive(int& peer, std::vector<std::uint8_t>& datagram) override;
  bool takeLocalKey(KeyText& key) override;
  bool takeNewWatcher(int& watcher) override { return link_.takeNewWatcher(watcher); }
  void sendToWatcher(int watcher, std::span<const std::uint8_t> message) override { link_.sendToWatcher(watcher, message); }
  void sendToWatchers(std::span<const std::uint8_t> message) override { link_.sendToWatchers(message); }
  void yielded(const Frame& frame, const lockstep::LockstepStats& stats) override;

  // The last picture at a yield point.
  const Screen& screen() const { return screen_; }

 private:
  static Time realOf(Clock::time_point t);

  net::MatchLink& link_;
  std::vector<TimedKey> keys_;
  std::size_t nextKey_ = 0;
  Clock::time_point zero_;
  Screen screen_{};
  std::mutex mutex_;
  std::condition_variable woken_;
  bool arrived_ = false;
};

// Plays `edition` as one machine of a match over `link` (settings.seat: its player's seat; none, a
// watcher), game time 0 at `gameTimeZero`, until settings.until or the game's end; what it ended on.
MachineResult playOverLink(net::MatchLink& link, const Edition& edition, lockstep::LockstepSettings settings,
                           std::vector<TimedKey> keys, LinkIo::Clock::time_point gameTimeZero);

}  // namespace ironfury::testing

// The window as a lockstep machine: the game's Host is the lockstep host, and the window gives it
// real time, rests, this player's keys, the pictures shown, the sound played, and the match link.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/lockstep/lockstep_io.h"
#include "platform/net/match_link.h"
#include "platform/pacing/pacing_policy.h"
#include "platform/sdl/sdl_host.h"

namespace ironfury {

// The window's title in a match: the base, then the input delay and the stalls so far.
std::string matchTitle(const std::string& base, Time inputDelay, std::size_t stalls);

// Used on the game thread, like the window's own host: the window keeps its keys, Alt+Enter, close
// and signals as they are in play on one machine. Every key this machine types is this machine's
// player's: the lockstep host stamps them all for its seat, and the game reads them as it always
// has, each fighter's keys from its half of the keyboard. The pads, which would seat the first pad
// as fighter 1 and the second as fighter 2, all play this machine's fighter instead.
class WindowLockstepIo : public lockstep::LockstepIo {
 public:
  // The title shown changes at most this often.
  static constexpr Time kTitleInterval = kTimeUnitsPerSecond;

  // `seat`: this machine's player (0 or 1), whose fighter every pad plays; none for a watcher.
  WindowLockstepIo(SdlHost& window, net::MatchLink& link, Time inputDelay, std::string baseTitle,
                   std::optional<int> seat = std::nullopt);
  ~WindowLockstepIo() override;
  WindowLockstepIo(const WindowLockstepIo&) = delete;
  WindowLockstepIo& operator=(const WindowLockstepIo&) = delete;

  // Where the game's clock is read at each yield point (the lockstep host's), so the sound
  // device keeps behind it.
  void followGameClock(std::function<Time()> gameNow) { gameNow_ = std::move(gameNow); }

  // The steady clock's own time, the same in every process on this machine: an agreed start
  // (LockstepSettings::realStart) is given on it.
  Time realNow() override;
  void restUntil(Time realDeadline) override;
  void send(int peer, std::span<const std::uint8_t> datagram) override;
  bool receive(int& peer, std::vector<std::uint8_t>& datagram) override;
  bool takeLocalKey(KeyText& key) override;
  bool takeNewWatcher(int& watcher) override { return link_.takeNewWatcher(watcher); }
  void sendToWatcher(int watcher, std::span<const std::uint8_t> message) override {
    link_.sendToWatcher(watcher, message);
  }
  void sendToWatchers(std::span<const std::uint8_t> message) override { link_.sendToWatchers(message); }
  void yielded(const Frame& frame, const lockstep::LockstepStats& stats) override;
  void soundAttached(SoundOutput& output) override;

 private:
  void present(const Frame& frame, Time now);
  void showStats(const lockstep::LockstepStats& stats, Time now);
  // The game's time as the sound device should take it: the last yield point's, run on in real time.
  Time soundNow();
  Time decidedNow();

  SdlHost& window_;
  net::MatchLink& link_;
  Time inputDelay_;
  std::string baseTitle_;
  PacingPolicy pacing_;
  std::vector<KeyText> keys_;  // taken from the window, not yet handed to the lockstep host
  std::size_t nextKey_ = 0;
  bool quitThrown_ = false;    // a close or a signal ends the game once; the ending may still rest
  std::function<Time()> gameNow_;
  std::string title_;
  Time titleShownAt_ = 0;
  bool titleShown_ = false;

  SoundOutput* soundOutput_ = nullptr;  // the one the audio device plays
  std::mutex soundMutex_;  // the audio device's thread reads the game's time
  Time gameAtYield_ = 0;
  Time realAtYield_ = 0;
};

}  // namespace ironfury

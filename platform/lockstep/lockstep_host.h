// The lockstep host: the real game on the shared game clock, its keys and the other machine's
// exchanged as key streams, the clock held back until both are complete.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "display/host.h"
#include "platform/lockstep/desync_check.h"
#include "platform/lockstep/input_delay.h"
#include "platform/lockstep/lockstep_clock.h"
#include "platform/lockstep/lockstep_io.h"
#include "platform/lockstep/watch_feed.h"

namespace ironfury::lockstep {

inline constexpr Time kNoEnd = Time{1} << 62;

struct LockstepSettings {
  // This machine's player (0 or 1); none for a watcher, which takes both seats from its peer.
  std::optional<int> seat;
  Time inputDelay = kRefreshPeriod;
  // The run stops with RunStopped when the game clock reaches this (tests and benchmarks).
  Time until = kNoEnd;
  Time checkInterval = kTimeUnitsPerSecond;
  // A datagram goes at least this often, and at once when a key is typed.
  Time sendInterval = kRefreshPeriod / 4;
  // A serving player feeds its watchers this often: each feed costs a transport's sealing, so
  // they are few (what a watcher costs a second is mostly the keys themselves).
  Time watchFeedInterval = 2 * kTimeUnitsPerSecond;
  // A watcher plays this far behind the serving player's real time, so the next feed is there
  // before its game needs it: a feed's wait and the link's delay, with room to spare.
  Time watchLag = 2 * kTimeUnitsPerSecond + 500 * kTimeUnitsPerMillisecond;
  // The game clock may run this far ahead of real time between rests.
  Time lead = kTimeUnitsPerMillisecond;
  // Real time is read, and datagrams handled, at least this often in game time.
  Time pumpInterval = 250 * kTimeUnitsPerMicrosecond;
  // Waiting this long for a peer's stream to move on ends the match.
  Time peerSilence = 5 * kTimeUnitsPerSecond;
  // In a match, the keys each seat may not type (othersFighterKeys of the edition's match): a
  // machine may stamp any key for its seat, and none of them moves the other player's fighter.
  SeatKeys barredInMatch;
  // The real time of game time 0 (for a watcher, the match's, and it plays watchLag behind it);
  // none: the host's making, or for a watcher, as its serving player tells it.
  std::optional<Time> realStart;
};

// Thrown at a yield point when the game clock reaches the end of the run, as in the headless host.
struct RunStopped {
  Time at = 0;
};
struct PeerSilent : std::runtime_error {
  PeerSilent() : std::runtime_error("the other machine fell silent") {}
};
struct PeerBroke : std::runtime_error {
  PeerBroke() : std::runtime_error("the other machine sent keys that would change agreed time") {}
};

class LockstepHost : public Host {
 public:
  LockstepHost(LockstepIo& io, const LockstepSettings& settings);

  Time now() override { return clock_.now(); }
  void service(KeyBuffer& keys, const Frame& frame) override;
  void waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) override;
  void polled(bool gotKey) override;
  void attachSound(SoundOutput& output) override;
  void endProgram() override { finish(); }
  // Every machine's game starts the same screens at the same yield points, so all bar alike.
  void screenStarts(ScreenKind kind) override { inMatch_ = kind == ScreenKind::Match; }
  // Whether the seats' fighter keys are barred now.
  bool inMatch() const { return inMatch_; }

  // Keeps exchanging datagrams until the other machine holds this one's keys through its clock, or
  // falls silent, so a peer that stops a little later can stop too; then feeds the watchers.
  void finish();

  const LockstepClock& clock() const { return clock_; }
  // The device's real time of game time 0 (for a watcher, as placed behind its serving player).
  Time realStart() const { return realStart_; }
  const std::vector<TypedKey>& typed() const { return typed_; }
  // The real time (since game time 0) at which each of this machine's keys was taken.
  const std::vector<Time>& pressed() const { return pressed_; }
  std::vector<TimelineEntry> soundLog() const;
  const DesyncCheck& checks() const { return checks_; }
  const LockstepStats& stats() const { return stats_; }

 private:
  struct Held {
    std::array<StreamAck, kSeats> acks{};
  };
  Time realNow() { return io_.realNow() - realStart_; }
  void pump();
  void pumpIfDue();
  void takeLocalKeys();
  void handle(int peer, const std::vector<std::uint8_t>& bytes);
  void handleWatched(const std::vector<std::uint8_t>& bytes);
  // Takes a peer's keys for one seat; false if they do not follow on from those held.
  bool take(const StreamSection& section);
  void theirChecks(std::uint32_t first, const std::vector<std::uint64_t>& hashes);
  // A watcher's real time starts from what its serving player said of its own.
  void placeWatcher(Microseconds servedAt);
  void serveWatchers();
  void feedWatchers();
  Microseconds realMicroseconds() const { return microsecondsFrom(std::max(Time{0}, real_)); }
  void sendAll();
  StreamSection section(int seat, std::uint32_t from) const;
  // Keys of `stream` still ahead of real time.
  std::size_t keysAhead(const KeyStream& stream) const;
  std::vector<std::uint64_t> recentHashes(std::uint32_t& first) const;
  bool othersComplete(Time t) const;
  // True when the clock may pass `t`: both seats complete through it, and real time near it.
  bool ready(Time t, bool inRealTime) const;
  // Exchanges datagrams and, unless ready(t, inRealTime), rests once; returns ready().
  bool holdOnce(Time t, bool inRealTime);
  void holdFor(Time t, bool inRealTime);
  void advanceTo(Time t);
  // Where an idle game's clock lands: the next key of either seat, once both are complete through it.
  Time idleLanding(Time from);
  void followRealTime(Time target);
  void atYield(KeyBuffer& keys, const Frame& frame);
  bool peersHold(Time t) const;
  [[noreturn]] void endWith(const Desync& desync);

  LockstepIo& io_;
  LockstepSettings settings_;
  Time realStart_ = 0;
  Time real_ = 0;  // the last real time read
  Time lastPump_ = 0;
  Time nextSend_ = 0;
  Time lastHeard_ = 0;
  Time nextFeed_ = 0;
  bool placed_ = false;  // a watcher's real time set against its serving player's
  bool sendNow_ = false;
  bool stalled_ = false;
  bool inMatch_ = false;
  Time stallStart_ = 0;
  LockstepClock clock_;
  DesyncCheck checks_;
  Held peer_;                      // what the other player holds
  WatchFeed feed_;
  std::optional<Frame> lastFrame_;  // the last yield point's, for a device to present meanwhile
  std::vector<TypedKey> typed_;
  std::vector<Time> pressed_;
  mutable std::mutex soundMutex_;  // the sound listener may run on an audio thread
  std::vector<TimelineEntry> soundLog_;
  SoundOutput* sound_ = nullptr;
  std::size_t soundHashed_ = 0;    // records of the log folded into the checks
  LockstepStats stats_;
};

}  // namespace ironfury::lockstep

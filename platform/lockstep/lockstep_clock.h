// The game clock both machines keep alike: where it stands, the keys of both seats, and the
// rules that move it. A plain copyable record of everything a match's timing needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/keyboard.h"
#include "platform/lockstep/key_message.h"
#include "platform/lockstep/key_stream.h"
#include "platform/lockstep/seat_keys.h"

namespace ironfury::lockstep {

struct TypedKey {
  int seat = 0;
  std::uint32_t seq = 0;
  Time gameAt = 0;       // the yield point that typed it
  Time realAt = 0;       // the real time then, as the host saw it (no part of the game's state)
  bool dropped = false;  // the buffer was full
  bool barred = false;   // the other fighter's key, not typed
};

// Like the headless host's clock: a poll costs 1 us and a wait moves it to its end. After 1000
// polls in a row with no key and no wait the game idles; then the clock jumps to the next key of
// either seat (or the run's end). Both hold every key up to it before they jump, so both land on
// the same time.
class LockstepClock {
 public:
  static constexpr int kIdlePollsBeforeJump = 1000;
  static constexpr Time kPollCost = kTimeUnitsPerMicrosecond;

  Time now() const { return now_; }
  KeyStream& stream(int seat) { return streams_[static_cast<std::size_t>(seat)]; }
  const std::array<KeyStream, kSeats>& streams() const { return streams_; }
  const KeyStream& stream(int seat) const { return streams_[static_cast<std::size_t>(seat)]; }
  // Every key of both seats that takes effect at or before `t` is here.
  bool completeThrough(Time t) const { return streams_[0].completeThrough(t) && streams_[1].completeThrough(t); }

  // A wait began: the game is not idling.
  void waited() { idlePolls_ = 0; }
  // After a poll: true when the game has idled long enough to jump.
  bool idleAfterPoll(bool gotKey);
  // Where a jump from `t` lands: the first key of either seat after `t`, or `limit` if none is before it.
  Time jumpLanding(Time t, Time limit) const;
  // Moves the clock on to `t`; the keys through `t` must be complete.
  void moveTo(Time t) { now_ = t; }
  // Types the keys due by now in order of time, then seat, then typing; logs each in `log`. A key
  // in its seat's `barred` set is logged but not typed.
  void typeDue(KeyBuffer& keys, std::vector<TypedKey>& log, const SeatKeys* barred = nullptr);

 private:
  Time now_ = 0;
  int idlePolls_ = 0;
  std::array<KeyStream, kSeats> streams_{};
  std::array<std::size_t, kSeats> nextKey_{};
};

}  // namespace ironfury::lockstep

// The shared clock's rules.
#include "platform/lockstep/lockstep_clock.h"

#include <algorithm>

namespace ironfury::lockstep {

bool LockstepClock::idleAfterPoll(bool gotKey) {
  if (gotKey) {
    idlePolls_ = 0;
    return false;
  }
  // The 1000th keyless poll in a row returns true and restarts the count, so a game still idle
  // waits 1000 more.
  if (++idlePolls_ < kIdlePollsBeforeJump) return false;
  idlePolls_ = 0;
  return true;
}

Time LockstepClock::jumpLanding(Time t, Time limit) const {
  // Each seat can only bring the landing nearer: with limit 20 and next keys at 9 and 7, it goes
  // 20, 9, 7.
  Time landing = limit;
  for (int seat = 0; seat < kSeats; ++seat) {
    const KeyStream& s = stream(seat);
    for (std::size_t i = nextKey_[static_cast<std::size_t>(seat)]; i < s.keys.size(); ++i) {
      const Time at = unitsOf(s.keys[i].at);
      // Times never fall within a seat, so no later key can land sooner.
      if (at >= landing) break;
      if (at > t) {
        landing = at;
        break;
      }
    }
  }
  // A limit already behind `t` must not turn the clock back.
  return std::max(t, landing);
}

void LockstepClock::typeDue(KeyBuffer& keys, std::vector<TypedKey>& log, const SeatKeys* barred) {
  for (;;) {
    int next = -1;
    Microseconds nextAt = 0;
    for (int seat = 0; seat < kSeats; ++seat) {
      const std::size_t i = nextKey_[static_cast<std::size_t>(seat)];
      const KeyStream& s = stream(seat);
      // Only a seat's next untyped key competes, as its stream is already in order.
      if (i >= s.keys.size() || unitsOf(s.keys[i].at) > now_) continue;
      // Equal times: seat 0 first.
      if (next < 0 || s.keys[i].at < nextAt) {
        next = seat;
        nextAt = s.keys[i].at;
      }
    }
    if (next < 0) return;
    std::size_t& i = nextKey_[static_cast<std::size_t>(next)];
    const KeyText& text = stream(next).keys[i].text;
    if (barred && (*barred)[static_cast<std::size_t>(next)].contains(text)) {
      log.push_back({next, static_cast<std::uint32_t>(i), now_, 0, false, true});
    } else {
      const bool typed = keys.type(text);
      log.push_back({next, static_cast<std::uint32_t>(i), now_, 0, !typed});
    }
    // Steps the seat's own cursor through the reference, even past a barred or dropped key, so
    // neither is retried.
    ++i;
  }
}

}  // namespace ironfury::lockstep

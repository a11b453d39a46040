// When a host looks at its input, compares and shows the picture, and rests: decided from time and events alone.
#pragma once

#include <cstdint>
#include <limits>

#include "display/time.h"

namespace ironfury {

inline constexpr Time kNoDeadline = std::numeric_limits<Time>::max();

struct PacingSettings {
  // A present follows the one before it by at least this (the display's refresh).
  Time refreshPeriod = kTimeUnitsPerSecond / 60;
  // While the game runs without resting, its input is looked at this often.
  Time pumpInterval = kTimeUnitsPerMillisecond;
  // A rest inside a wait ends a spin margin before the wait does; the host spins the rest, and
  // starts nothing else in it, so no wake-up delay or present runs past the wait's end. The
  // margin follows how late rests wake (a quarter more than the latest recent one), within these.
  Time shortestSpin = 50 * kTimeUnitsPerMicrosecond;
  Time longestSpin = 2 * kTimeUnitsPerMillisecond;
  Time firstSpin = 150 * kTimeUnitsPerMicrosecond;
  // This many polls in a row with no key and no wait between them: the game is idling in a loop.
  int idlePollsBeforeRest = 1000;
  // The first idle rest; each one that no input ended doubles the next, up to the longest. Input,
  // a close and a signal end a rest at once, so the longest only bounds what nothing announces.
  Time firstIdleRest = kTimeUnitsPerMillisecond;
  Time longestIdleRest = 256 * kTimeUnitsPerMillisecond;
};

// Where in the game a yield point is.
enum class YieldKind { Poll, Wait };

// The pacing of one host, with no clock, thread or device of its own: the host tells it what
// happened and when, and asks it what to do next. Used on the game thread only.
//
// At every yield point the host, in this order:
//   1. looks at its input when pumpDue() says so, then calls pumped();
//   2. compares the picture with the one shown when compareDue() says so; if it differs it
//      presents it and calls presented(), else compared();
// then, after a poll, calls polled() and rests until idleRestEnd() if that lies ahead; in a
// wait, it rests until restEnd() while that lies ahead, spins while not, and returns at the
// deadline. Every rest must end early when input arrives; the host then calls rested() with
// `byInput`, and else tells it how late the rest woke. PacedLoop carries this order out.
class PacingPolicy {
 public:
  explicit PacingPolicy(const PacingSettings& settings = {});

  const PacingSettings& settings() const { return settings_; }

  // True when the host should look at its input: input was signalled, or the pump interval has
  // passed. Never inside a wait's spin (`deadline` is the wait's end, kNoDeadline at a poll).
  bool pumpDue(Time now, Time deadline = kNoDeadline) const;
  // The host learned that input waits (a flag it checks, or a rest it ended).
  void inputSignalled() { inputSignalled_ = true; }
  void pumped(Time now);

  // True when the picture of `version` should be compared with the one shown (and shown if it
  // differs): it may have changed, a refresh has passed since the last present (and since the
  // last compare, unless a key came since), the present fits before the wait's spin, and it is
  // not a lone poll between drawing and a wait (which sees a picture about to be replaced).
  bool compareDue(Time now, std::uint64_t version, YieldKind kind, Time deadline = kNoDeadline) const;
  // The compare found the picture of `version` already shown.
  void compared(Time now, std::uint64_t version);
  // The picture of `version` was shown from `started` to `finished`. A present starts inside a
  // wait only where its expected cost fits before the spin: a host whose presents always take
  // longer than the game's waits shows nothing during a run of waits, and should present off
  // the game thread.
  void presented(Time started, Time finished, std::uint64_t version);

  void polled(Time now, bool gotKey);
  void waitBegins(Time now);

  // Inside a wait ending at `deadline`: when the next rest should end. At or before `now`: spin.
  Time restEnd(Time now, Time deadline, std::uint64_t version) const;
  // After polled(): when an idle rest should end; `now` when the game is not idling.
  Time idleRestEnd(Time now, std::uint64_t version) const;
  // A rest meant to end at `plannedEnd` ended at `now`; `byInput` when input arrived during it.
  void rested(Time now, Time plannedEnd, bool byInput, bool idle);
  // How long before a wait's end its rest ends now.
  Time spinMargin() const;

  // The idle rest the next one would take, before deadlines shorten it.
  Time idleRest() const { return idleRest_; }
  // What the policy expects a present to cost at `now`: the longest recent one, lowered by an
  // eighth at each present and halved for each eight refreshes with none, so one slow present
  // keeps the next ones out of short waits for a fraction of a second at most.
  Time presentCost(Time now) const;

 private:
  bool mayShow(YieldKind kind) const { return kind == YieldKind::Wait || polledSinceWait_; }
  // The earliest time a compare of `version` could be due, or kNoDeadline when none is.
  Time pictureDue(std::uint64_t version, YieldKind kind) const;

  PacingSettings settings_;
  Time lastPump_ = std::numeric_limits<Time>::min() / 2;
  Time lastCompare_ = std::numeric_limits<Time>::min() / 2;
  Time lastPresent_ = std::numeric_limits<Time>::min() / 2;
  std::uint64_t shownVersion_ = ~std::uint64_t{0};
  bool inputSignalled_ = false;
  bool compareNow_ = false;
  bool polledSinceWait_ = false;
  int idlePolls_ = 0;
  Time idleRest_ = 0;
  Time presentCost_ = 0;
  Time wakeLateness_ = 0;  // the latest recent rest's overshoot, slowly forgotten
};

}  // namespace ironfury

// The pacing policy's rules.
#include "platform/pacing/pacing_policy.h"

#include <algorithm>

namespace ironfury {

namespace {

// Past this many halvings the estimate is nothing.
constexpr Time kCostHalvingsToNothing = 62;
// The estimate halves after this many refreshes without a present; each present lowers it by an eighth.
constexpr Time kRefreshesPerCostHalving = 8;
constexpr Time kCostDecayDivisor = 8;
// Each rest that wakes on time lowers the remembered lateness by this fraction.
constexpr Time kLatenessDecayDivisor = 16;

}  // namespace

PacingPolicy::PacingPolicy(const PacingSettings& settings)
    : settings_(settings), idleRest_(settings.firstIdleRest), wakeLateness_(settings.firstSpin * 4 / 5) {}

Time PacingPolicy::spinMargin() const {
  return std::clamp(wakeLateness_ + wakeLateness_ / 4, settings_.shortestSpin, settings_.longestSpin);
}

bool PacingPolicy::pumpDue(Time now, Time deadline) const {
  if (deadline != kNoDeadline && now >= deadline - spinMargin()) return false;
  return inputSignalled_ || now - lastPump_ >= settings_.pumpInterval;
}

void PacingPolicy::pumped(Time now) {
  lastPump_ = now;
  inputSignalled_ = false;
}

Time PacingPolicy::pictureDue(std::uint64_t version, YieldKind kind) const {
  if (version == shownVersion_ || !mayShow(kind)) return kNoDeadline;
  const Time compareAt = compareNow_ ? lastPresent_ : lastCompare_;
  return std::max(compareAt, lastPresent_) + settings_.refreshPeriod;
}

bool PacingPolicy::compareDue(Time now, std::uint64_t version, YieldKind kind, Time deadline) const {
  const Time due = pictureDue(version, kind);
  if (due == kNoDeadline || now < due) return false;
  return deadline == kNoDeadline || now + presentCost(now) <= deadline - spinMargin();
}

void PacingPolicy::compared(Time now, std::uint64_t version) {
  lastCompare_ = now;
  compareNow_ = false;
  shownVersion_ = version;
}

void PacingPolicy::presented(Time started, Time finished, std::uint64_t version) {
  const Time expected = presentCost(started);
  presentCost_ = std::max(finished - started, expected - expected / kCostDecayDivisor);
  compared(started, version);
  lastPresent_ = started;
}

Time PacingPolicy::presentCost(Time now) const {
  const Time halvings = (now - lastPresent_) / (kRefreshesPerCostHalving * settings_.refreshPeriod);
  return halvings >= kCostHalvingsToNothing ? 0 : presentCost_ >> halvings;
}

void PacingPolicy::polled(Time /*now*/, bool gotKey) {
  polledSinceWait_ = true;
  if (!gotKey) {
    idlePolls_ = std::min(idlePolls_ + 1, settings_.idlePollsBeforeRest);
    return;
  }
  idlePolls_ = 0;
  idleRest_ = settings_.firstIdleRest;
  // Its effect is drawn next: show it without waiting for the next refresh's compare.
  compareNow_ = true;
}

void PacingPolicy::waitBegins(Time /*now*/) {
  idlePolls_ = 0;
  idleRest_ = settings_.firstIdleRest;
  polledSinceWait_ = false;
}

Time PacingPolicy::restEnd(Time now, Time deadline, std::uint64_t version) const {
  const Time spinFrom = deadline - spinMargin();
  if (now >= spinFrom) return now;
  Time end = spinFrom;
  // Wake for a present that becomes due and still fits before the spin.
  const Time due = pictureDue(version, YieldKind::Wait);
  if (due != kNoDeadline && due + presentCost(due) <= spinFrom) end = std::min(end, std::max(due, now));
  return end;
}

Time PacingPolicy::idleRestEnd(Time now, std::uint64_t version) const {
  if (idlePolls_ < settings_.idlePollsBeforeRest) return now;
  const Time due = pictureDue(version, YieldKind::Poll);
  return std::max(now, std::min(now + idleRest_, due));
}

void PacingPolicy::rested(Time now, Time plannedEnd, bool byInput, bool idle) {
  if (!byInput) {
    const Time late = std::max<Time>(0, now - plannedEnd);
    wakeLateness_ = std::max(late, wakeLateness_ - wakeLateness_ / kLatenessDecayDivisor);
  }
  // A key typed resets the growth when the game polls it (polled()); other input does not.
  if (byInput) {
    inputSignalled_ = true;
  } else if (idle) {
    idleRest_ = std::min(2 * idleRest_, settings_.longestIdleRest);
  }
}

}  // namespace ironfury

// The headless host's virtual clock and its scripted events.
#include "platform/headless/headless_host.h"

#include <algorithm>

namespace ironfury {

HeadlessHost::HeadlessHost(std::vector<ScriptedKey> keys, Time until)
    : keys_(std::move(keys)), until_(until) {
  // A stable sort, so keys scripted for the same time are typed in the order the script gave them.
  // runEventsTo walks the list by index and needs it in time order.
  std::stable_sort(keys_.begin(), keys_.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.at < b.at; });
}

void HeadlessHost::addDump(Time at, DumpAction action) {
  // The search starts at nextDump_, so a picture asked for mid-run lands among those still to
  // take, even if its time has passed. Equal times keep the order they were added.
  const auto pos = std::upper_bound(dumps_.begin() + static_cast<std::ptrdiff_t>(nextDump_), dumps_.end(), at,
                                    [](Time t, const Dump& d) { return t < d.at; });
  dumps_.insert(pos, Dump{at, std::move(action)});
}

Time HeadlessHost::nextEvent() const {
  Time next = until_;
  if (nextKey_ < keys_.size()) next = std::min(next, keys_[nextKey_].at);
  if (nextDump_ < dumps_.size()) next = std::min(next, dumps_[nextDump_].at);
  return next;
}

// Types the keys and takes the pictures due up to `t`, in time order.
void HeadlessHost::runEventsTo(Time t, KeyBuffer& keys, const Frame& frame) {
  // Events at exactly until_ still run before the stop below; later ones never do.
  const Time upTo = std::min(t, until_);
  for (;;) {
    const bool keyDue = nextKey_ < keys_.size() && keys_[nextKey_].at <= upTo;
    const bool dumpDue = nextDump_ < dumps_.size() && dumps_[nextDump_].at <= upTo;
    if (!keyDue && !dumpDue) break;
    // At equal times the key is typed before the picture is taken.
    if (keyDue && (!dumpDue || keys_[nextKey_].at <= dumps_[nextDump_].at)) {
      if (!keys.type(keys_[nextKey_].key)) ++dropped_;
      ++nextKey_;
    } else {
      dumps_[nextDump_].action(frame.pixels);
      ++nextDump_;
    }
  }
  if (t >= until_) {
    now_ = until_;
    throw RunStopped{until_};
  }
}

void HeadlessHost::service(KeyBuffer& keys, const Frame& frame) { runEventsTo(now_, keys, frame); }

void HeadlessHost::waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) {
  idlePolls_ = 0;
  if (deadline <= now_) {
    service(keys, frame);
    return;
  }
  // The clock moves only after the events, so a picture's action still reads the wait's starting
  // time. If the run ends inside the wait, the throw leaves the clock at until_, not at the
  // deadline.
  runEventsTo(deadline, keys, frame);
  now_ = deadline;
}

void HeadlessHost::polled(bool gotKey) {
  now_ += kPollCost;
  if (gotKey) {
    idlePolls_ = 0;
    return;
  }
  if (++idlePolls_ < kIdlePollsBeforeJump) return;
  idlePolls_ = 0;
  // An event may already be due but not yet run, so max keeps the clock from going back. The next
  // yield point runs it.
  now_ = std::max(now_, nextEvent());
}

}  // namespace ironfury

// A headless machine over a real link.
#include "tests/support/link_io.h"

#include <algorithm>


namespace ironfury::testing {

LinkIo::LinkIo(net::MatchLink& link, std::vector<TimedKey> keys, Clock::time_point gameTimeZero)
    : link_(link), keys_(std::move(keys)), zero_(gameTimeZero) {
  // The link may call this from another thread. The flag is set under the mutex so that
  // restUntil() can't miss it between its test and its wait.
  link_.onArrival([this] {
    {
      std::lock_guard lock(mutex_);
      arrived_ = true;
    }
    woken_.notify_all();
  });
}

// The callback holds `this`, so it is replaced before the members go; the link must outlive this
// object.
LinkIo::~LinkIo() { link_.onArrival([] {}); }

Time LinkIo::realOf(Clock::time_point t) {
  return fromNanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

void LinkIo::restUntil(Time realDeadline) {
  // A rest also ends when the next scripted key falls due: with a deadline at 900 ms and a key at
  // 700, it ends at 700.
  if (nextKey_ < keys_.size()) realDeadline = std::min(realDeadline, realStart() + keys_[nextKey_].at);
  const Time left = realDeadline - realNow();
  std::unique_lock lock(mutex_);
  if (left > 0) {
    // Rounded down to whole microseconds, so a rest can end slightly early, as it does on an
    // arrival.
    woken_.wait_for(lock, std::chrono::nanoseconds(left / kTimeUnitsPerMicrosecond * 1000), [&] { return arrived_; });
  }
  // One flag stands for any number of arrivals, so the caller should empty receive() after a rest.
  arrived_ = false;
}

void LinkIo::send(int peer, std::span<const std::uint8_t> datagram) {
  if (peer == 0) link_.send(datagram);
}

bool LinkIo::receive(int& peer, std::vector<std::uint8_t>& datagram) {
  peer = 0;
  return link_.receive(datagram);
}

bool LinkIo::takeLocalKey(KeyText& key) {
  // One key a call, strictly in list order: a key not yet due holds back those behind it.
  if (nextKey_ == keys_.size() || realNow() < realStart() + keys_[nextKey_].at) return false;
  key = keys_[nextKey_++].key;
  return true;
}

void LinkIo::yielded(const Frame& frame, const lockstep::LockstepStats&) { screen_ = frame.pixels; }

MachineResult playOverLink(net::MatchLink& link, const Edition& edition, lockstep::LockstepSettings settings,
                           std::vector<TimedKey> keys, LinkIo::Clock::time_point gameTimeZero) {
  MachineResult out;
  LinkIo io(link, std::move(keys), gameTimeZero);
  // Taken from io so that the host's start and realNow() share one scale.
  settings.realStart = io.realStart();
  lockstep::LockstepHost host(io, settings);
  playMachine(host, host, edition, out);
  return out;
}

}  // namespace ironfury::testing

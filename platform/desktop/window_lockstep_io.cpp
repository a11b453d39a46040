// The window as a lockstep machine: rests, keys, presents at yield points, the title and the sound.
#include "platform/desktop/window_lockstep_io.h"

#include <chrono>

#include "display/errors.h"

namespace ironfury {

std::string matchTitle(const std::string& base, Time inputDelay, std::size_t stalls) {
  const long long ms = (inputDelay + kTimeUnitsPerMillisecond / 2) / kTimeUnitsPerMillisecond;
  return base + " - delay " + std::to_string(ms) + " ms, " + std::to_string(stalls) +
         (stalls == 1 ? " stall" : " stalls");
}

WindowLockstepIo::WindowLockstepIo(SdlHost& window, net::MatchLink& link, Time inputDelay, std::string baseTitle,
                                   std::optional<int> seat)
    : window_(window),
      link_(link),
      inputDelay_(inputDelay),
      baseTitle_(std::move(baseTitle)),
      pacing_(window.pacing()) {
  realAtYield_ = realNow();
  if (seat) window_.padsPlayOnly(*seat + 1);
  // The link's thread ends the game's rest through the window's own wake-up, so one descriptor
  // tells the rest of keys, pads, a close, a signal and the other machine's datagrams alike.
  link_.onArrival([&window] { window.wakeForInput(); });
}

WindowLockstepIo::~WindowLockstepIo() {
  link_.onArrival([] {});
  // The sound device reads the game's time from here.
  window_.endProgram();
}

Time WindowLockstepIo::realNow() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return fromNanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

void WindowLockstepIo::restUntil(Time realDeadline) {
  const Time left = realDeadline - realNow();
  if (left > 0) window_.restUntil(window_.now() + left);
}

void WindowLockstepIo::send(int peer, std::span<const std::uint8_t> datagram) {
  // Only the other player is a datagram's peer; watchers have their own messages.
  if (peer == 0) link_.send(datagram);
}

bool WindowLockstepIo::receive(int& peer, std::vector<std::uint8_t>& datagram) {
  peer = 0;
  return link_.receive(datagram);
}

bool WindowLockstepIo::takeLocalKey(KeyText& key) {
  if (nextKey_ == keys_.size()) {
    keys_.clear();
    nextKey_ = 0;
    try {
      window_.takeKeys(keys_);
    } catch (const QuitRequested&) {
      // Once: the game's ending still exchanges keys with the other machine, and must not be cut.
      if (!quitThrown_) {
        quitThrown_ = true;
        throw;
      }
    }
  }
  if (nextKey_ == keys_.size()) return false;
  key = keys_[nextKey_++];
  return true;
}

void WindowLockstepIo::yielded(const Frame& frame, const lockstep::LockstepStats& stats) {
  const Time now = realNow();
  if (gameNow_) {
    const Time game = gameNow_();
    const std::lock_guard lock(soundMutex_);
    gameAtYield_ = game;
    realAtYield_ = now;
  }
  present(frame, now);
  showStats(stats, now);
}

void WindowLockstepIo::present(const Frame& frame, Time now) {
  if (!pacing_.compareDue(now, frame.version, YieldKind::Wait)) return;
  if (const std::optional<Time> shown = window_.showIfChanged(frame)) {
    pacing_.presented(now, realNow(), frame.version);
  } else {
    pacing_.compared(now, frame.version);
  }
}

void WindowLockstepIo::showStats(const lockstep::LockstepStats& stats, Time now) {
  if (titleShown_ && now - titleShownAt_ < kTitleInterval) return;
  std::string title = matchTitle(baseTitle_, inputDelay_, stats.stalls);
  titleShownAt_ = now;
  titleShown_ = true;
  if (title == title_) return;
  title_ = std::move(title);
  window_.setTitle(title_);
}

Time WindowLockstepIo::soundNow() {
  const Time now = realNow();
  const std::lock_guard lock(soundMutex_);
  return gameAtYield_ + (now - realAtYield_);
}

Time WindowLockstepIo::decidedNow() {
  // Never real time: a program that forgot followGameClock hears nothing, rather than parting the
  // machines' sound. Only the game thread touches gameNow_.
  const std::lock_guard lock(soundMutex_);
  return gameAtYield_;
}

void WindowLockstepIo::soundAttached(SoundOutput& output) {
  // Told again of the same output, the device already plays it.
  if (soundOutput_ == &output) return;
  soundOutput_ = &output;
  window_.attachSound(output, [this] { return soundNow(); }, [this] { return decidedNow(); });
}

}  // namespace ironfury

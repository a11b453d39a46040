// A host that also serves: wraps the window's host and hands the network what the game shows and plays.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "display/host.h"
#include "fight/match_style.h"
#include "platform/net/net_server.h"
#include "platform/pacing/pacing_policy.h"

namespace ironfury::net {

// The keys of a match that move or strike fighter 1, the host's player's.
std::set<KeyText> fighterOneKeys(const MatchStyle& match);

// Pictures go out as the pacing policy would present them on a display of the send period's
// refresh (at most once a period, never a picture a lone poll sees between drawing and a wait);
// sound records as the output takes them; the guest's keys are typed into the keystroke buffer at
// every yield point, after the window's own; in a match, but for its fighter 1's keys, which are
// the host's player's.
class ServingHost : public Host {
 public:
  static constexpr Time kSendPeriod = kTimeUnitsPerSecond / 60;
  // How often the sound timeline is looked at for a silencing.
  static constexpr Time kCutCheckPeriod = 5 * kTimeUnitsPerMillisecond;

  ServingHost(Host& inner, NetServer& server, std::set<KeyText> fighterOneKeys = {});

  Time now() override { return inner_.now(); }
  void service(KeyBuffer& keys, const Frame& frame) override;
  void waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) override;
  void polled(bool gotKey) override;
  void attachSound(SoundOutput& output) override;
  void endProgram() override;
  // Called on the game's thread whenever the seat is taken or freed, and once at the start.
  void onSeatChanged(std::function<void(bool seated)> changed) { seatChanged_ = std::move(changed); }
  // The window's pads type by the screen, and so do the guest's keys.
  void screenStarts(ScreenKind kind) override {
    inMatch_ = kind == ScreenKind::Match;
    inner_.screenStarts(kind);
  }

 private:
  void typeGuestKeys(KeyBuffer& keys);
  // Offers the picture if it changed and a send is due.
  void offer(const Frame& frame, Time t, YieldKind kind);
  // When the sound output takes its next record, or `otherwise` when that is later or never.
  Time nextTake(Time t, Time otherwise);
  void checkCut(Time t);
  void checkSeat();

  Host& inner_;
  NetServer& server_;
  const std::set<KeyText> fighterOneKeys_;
  bool inMatch_ = false;
  SoundOutput* sound_ = nullptr;
  PacingPolicy sends_;  // its presents are the pictures offered
  Time lastCutCheck_ = -kTimeUnitsPerSecond;
  Time lastCut_ = -1;
  std::vector<KeyText> arrived_;
  std::vector<TimelineEntry> timeline_;
  std::function<void(bool)> seatChanged_;
  std::optional<bool> seatShown_;
};

}  // namespace ironfury::net

// The game's Host in a match played in the window: the lockstep host, with the window told what
// only it needs (the kind of screen, for the pads) and its sound device closed at the end.
#pragma once

#include "display/host.h"
#include "platform/lockstep/lockstep_host.h"
#include "platform/sdl/sdl_host.h"

namespace ironfury {

class WindowMatchHost : public Host {
 public:
  WindowMatchHost(lockstep::LockstepHost& match, SdlHost& window) : match_(match), window_(window) {}

  Time now() override { return match_.now(); }
  void service(KeyBuffer& keys, const Frame& frame) override { match_.service(keys, frame); }
  void waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) override {
    match_.waitUntil(deadline, keys, frame);
  }
  void polled(bool gotKey) override { match_.polled(gotKey); }
  void attachSound(SoundOutput& output) override { match_.attachSound(output); }
  // The sound output goes with the display: the device that plays it closes first, before an
  // ending that may fail (the display has silenced the output already).
  void endProgram() override {
    window_.endProgram();
    match_.endProgram();
  }
  // Both: the pads type what the screen takes, and in a match each seat moves only its fighter.
  void screenStarts(ScreenKind kind) override {
    window_.screenStarts(kind);
    match_.screenStarts(kind);
  }

 protected:
  lockstep::LockstepHost& match_;
  SdlHost& window_;
};

}  // namespace ironfury

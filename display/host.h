// The boundary between the game's machine and whatever runs it (a window, or the headless runner).
#pragma once

#include "display/keyboard.h"
#include "display/screen.h"
#include "display/time.h"

namespace ironfury {

class SoundOutput;

// The kinds of screen, as far as a device that types keys for the players needs to know: one that
// any key ends, the main menu, or a match.
enum class ScreenKind { AnyKey, Menu, Match };

// A host gives the display its time and its keys and shows its picture.
// Every call but now() is made at a yield point of the game thread.
class Host {
 public:
  virtual ~Host() = default;

  // The host's steady time since program start.
  virtual Time now() = 0;
  // A yield point: types keys that arrived into `keys` and presents `frame`
  // if it changed and a refresh is due. May throw QuitRequested.
  virtual void service(KeyBuffer& keys, const Frame& frame) = 0;
  // Holds the game thread until `deadline` on the host clock, servicing meanwhile.
  virtual void waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) = 0;
  // Told after every poll whether it returned a key, so the host can notice idling.
  virtual void polled(bool gotKey) = 0;
  // Called once when the display is made, so a sound device can follow the output.
  virtual void attachSound(SoundOutput& /*output*/) {}
  // Called once at program end, after the sound output has been stopped.
  virtual void endProgram() {}
  // Told by the program flow as each screen starts, so input devices other than the keyboard can
  // type the keys that screen takes. Nothing else about the game reaches the host.
  virtual void screenStarts(ScreenKind /*kind*/) {}
};

}  // namespace ironfury

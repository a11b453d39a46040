// Gamepads through SDL: its controllers opened and closed, its events handed to the pad mapper.
#pragma once

#include <SDL.h>

#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "display/keyboard.h"
#include "platform/input/pad_mapper.h"

namespace ironfury {

// Hands a controller button or axis event seen at `now` to `mapper`; other events are ignored.
void mapSdlPadEvent(PadMapper& mapper, const SDL_Event& event, Time now, PadOutput& out);

// The SDL side of the pads: opens and closes controllers as SDL reports them and feeds the mapper.
// Made and used on the thread that pumps SDL's events.
class SdlPads {
 public:
  using Say = std::function<void(std::string_view line)>;
  // Starts SDL's game controller support; without it there are no pads, and `say` tells why.
  explicit SdlPads(Say say);
  ~SdlPads();
  SdlPads(const SdlPads&) = delete;
  SdlPads& operator=(const SdlPads&) = delete;

  // Takes a pad event seen at `now`, appending the keys it types; false when the event is none
  // of the pads'.
  bool handle(const SDL_Event& event, Time now, std::vector<KeyText>& typed);
  // Appends the repeats due by `now`.
  void repeat(Time now, std::vector<KeyText>& typed);
  void screenStarts(ScreenKind kind) { mapper_.screenStarts(kind); }
  // Every pad plays `fighter` (1 or 2) from now on: this machine's one fighter in a network match.
  void playOnly(int fighter);
  // SDL's pad input wakes no wait of its own. A pad's device node, opened here too, becomes
  // readable with its input, and the folder of device nodes with a pad plugged in: a host rests
  // on them and pumps SDL's events when one was. Pads driven from inside the program (SDL's
  // virtual ones) wake it with an event of their own. Only a pad with neither must be looked at
  // on a short interval, as must all pads for a while after a node comes or goes (SDL learns of
  // a new pad a little after its node appears).
  void descriptors(std::vector<int>& fds) const;
  void drain(int fd, Time now);
  bool needPolling(Time now) const { return unwatched_ > 0 || now < lookUntil_; }
  // A held direction's next repeat is a deadline to wake for.
  std::optional<Time> nextRepeat() const { return mapper_.nextRepeat(); }

 private:
  void openNew(PadOutput& out);
  void closed(PadId pad, PadOutput& out);
  void deliver(PadOutput& out, std::vector<KeyText>& typed);

  Say say_;
  bool started_ = false;
  PadMapper mapper_;
  std::map<PadId, SDL_GameController*> controllers_;
  std::map<PadId, int> nodes_;  // our own descriptor on each pad's device node, where it has one
  std::map<PadId, bool> unwatchedPads_;
  int unwatched_ = 0;           // pads that nothing wakes for
  int folderWatch_ = -1;        // the device nodes' folder, for pads plugged in
  Time lookUntil_ = 0;
};

}  // namespace ironfury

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
  // SDL cannot wake a sleeping host on pad input: while a pad is connected, events must be pumped
  // at a short interval, and a held direction's next repeat is a deadline to wake for.
  bool needPolling() const { return !mapper_.empty(); }
  std::optional<Time> nextRepeat() const { return mapper_.nextRepeat(); }

 private:
  void openNew(PadOutput& out);
  void closed(PadId pad, PadOutput& out);
  void deliver(PadOutput& out, std::vector<KeyText>& typed);

  Say say_;
  bool started_ = false;
  PadMapper mapper_;
  std::map<PadId, SDL_GameController*> controllers_;
};

}  // namespace ironfury

// The end of a program's game.
#include "platform/run/end_of_program.h"

#include "display/errors.h"
#include "game/flow.h"

namespace ironfury {

namespace {

// Ends the program as the game's run unwinds, however it does.
struct EndOfProgram {
  Display& display;
  ~EndOfProgram() { display.endProgram(); }
};

}  // namespace

int playToTheEnd(Display& display, const Edition& edition) {
  EndOfProgram end{display};
  try {
    return runGame(display, edition);
  } catch (const QuitRequested& quit) {
    return quit.status;
  }
}

}  // namespace ironfury

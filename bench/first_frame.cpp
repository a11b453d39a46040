// Start-up time: starts the English game as its program does and prints the wall-clock time
// (ns since the epoch) at which the first frame reached the window, then ends. bench/run
// subtracts the time it started the process at.
#include <cstdio>
#include <ctime>
#include <string>

#include "display/display.h"
#include "display/errors.h"
#include "editions/editions.h"
#include "game/flow.h"
#include "platform/sdl/sdl_host.h"

int main() {
  using namespace ironfury;
  SdlHost::catchSignals();
  std::string error;
  std::unique_ptr<SdlHost> host = SdlHost::open(kEnglishEdition.titleLine, error);
  if (!host) {
    std::fprintf(stderr, "first_frame: %s\n", error.c_str());
    return 1;
  }
  host->onPresent([](const Screen&) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    throw QuitRequested{0};
  });
  Display display(*host);
  try {
    runGame(display, kEnglishEdition);
  } catch (const QuitRequested&) {
  }
  display.endProgram();
  return 0;
}

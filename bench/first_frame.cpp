// Start-up time: starts the English game through its program's own entry and prints the
// wall-clock time (ns since the epoch) at which the first frame reached the window, then ends.
// bench/run subtracts the time it started the process at.
#include <cstdio>
#include <ctime>

#include "editions/editions.h"
#include "platform/desktop/program.h"
#include "platform/sdl/sdl_host.h"

int main() {
  using namespace ironfury;
  return runProgram("first_frame", kEnglishEdition, [](SdlHost& host) {
    host.onPresent([&host](const Screen&) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
      host.quitSoon(0);
    });
  });
}

// The program entries' shared run: open the host, run the flow, end cleanly whatever ends it.
#include "platform/desktop/program.h"

#include <cstdio>
#include <string>

#include "display/display.h"
#include "display/errors.h"
#include "platform/run/end_of_program.h"
#include "platform/sdl/sdl_host.h"

namespace ironfury {

namespace {

constexpr int kFailureStatus = 1;

}  // namespace

int runProgram(const char* programName, const Edition& edition, const std::function<void(SdlHost&)>& prepare,
               std::string_view title, const HostWrapper& wrap, const std::function<void()>& unwrap) {
  SdlHost::catchSignals();
  std::string error;
  std::unique_ptr<SdlHost> host = SdlHost::open(title.empty() ? edition.titleLine : title, error);
  if (!host) {
    std::fprintf(stderr, "%s: %s\n", programName, error.c_str());
    return kFailureStatus;
  }
  if (prepare) prepare(*host);
  // Before the window goes, whatever ends the game.
  struct Unwrap {
    const std::function<void()>& unwrap;
    ~Unwrap() {
      if (unwrap) unwrap();
    }
  } unwrapFirst{unwrap};
  int status = 0;
  try {
    Display display(wrap ? wrap(*host) : *host);
    status = playToTheEnd(display, edition);
  } catch (const IllegalFunctionCall& e) {
    if (unwrap) unwrap();
    host.reset();  // the display mode is restored before the message
    std::fprintf(stderr, "%s\n", e.what());
    return kFailureStatus;
  }
  return status;
}

}  // namespace ironfury

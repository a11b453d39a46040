// The joining program's window: shows the host's pictures, plays its sound, sends the keys typed.
#pragma once

#include <string_view>

#include "platform/net/net_guest.h"

namespace ironfury::net {

// Connects, then shows the host's game until it ends. Returns the exit status: 0 when the host
// ended its game or the window was closed, 1 when refused, unreachable or the connection was lost,
// 128 + the signal on SIGINT or SIGTERM. Each end prints one line on standard error saying why.
int runGuest(const char* programName, std::string_view title, const GuestConfig& config);

}  // namespace ironfury::net

// Which of this machine's addresses a second player on the same network can reach: the one of
// the interface that carries the default route, with every other candidate named by interface.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ironfury::net {

// One IPv4 address of one interface, as getifaddrs lists it.
struct InterfaceAddress {
  std::string interfaceName;
  std::string address;  // dotted quad
  bool up = false;
  bool loopback = false;
};

// One line of the kernel's IPv4 routing table.
struct Route {
  std::string interfaceName;
  bool isDefault = false;   // destination and mask 0.0.0.0
  bool up = false;
  std::string gateway;      // dotted quad; 0.0.0.0 for a directly attached network
  std::uint32_t metric = 0;
};

struct LanAddresses {
  std::string chosen = "127.0.0.1";     // loopback's when nothing else is up
  std::string chosenInterface;          // empty with loopback's
  std::string gateway;                  // the default route's router; empty when there is none
  bool onDefaultRoute = false;          // the chosen interface carries the default route
  std::vector<InterfaceAddress> candidates;  // every address up and not loopback, chosen first
};

// The default route's interface wins (the lowest metric among several); without one, the first
// address up. Pure, so any machine's interfaces can be tried.
LanAddresses chooseLanAddress(std::span<const InterfaceAddress> addresses, std::span<const Route> routes);

// Reads /proc/net/route's text; lines it cannot read are left out.
std::vector<Route> parseRouteTable(std::string_view text);

// This machine's: getifaddrs and /proc/net/route.
LanAddresses findLanAddress();

// "eth0 10.0.0.5, docker0 172.17.0.1; the first carries the default route": the candidates, the
// chosen first, when there are several; else empty.
std::string describeCandidates(const LanAddresses& lan);

}  // namespace ironfury::net

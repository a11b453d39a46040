// Choosing the reachable address from the interfaces and the routing table; reading both.
#include "platform/net/lan_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace ironfury::net {

namespace {

// Picks the address to show a second player on the same network. findLanAddress collects the IPv4
// addresses and the routing table's text, parseRouteTable turns that text into routes, and
// chooseLanAddress matches the best default route to an address by interface name. A source that
// cannot be read just leaves its list empty: without routes the first usable address is taken, and
// without addresses the loopback default stays.
std::optional<std::uint32_t> hexField(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The table prints each address as the in-memory word, so it converts back as it is.
std::string dottedQuad(std::uint32_t inMemory) {
  in_addr a{};
  a.s_addr = inMemory;
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

const Route* defaultRoute(std::span<const Route> routes) {
  const Route* best = nullptr;
  for (const Route& r : routes) {
    // The strict comparison keeps the earlier route when two metrics are equal.
    if (r.isDefault && r.up && (!best || r.metric < best->metric)) best = &r;
  }
  return best;
}

}  // namespace

LanAddresses chooseLanAddress(std::span<const InterfaceAddress> addresses, std::span<const Route> routes) {
  LanAddresses lan;
  for (const InterfaceAddress& a : addresses) {
    if (a.up && !a.loopback) lan.candidates.push_back(a);
  }
  if (lan.candidates.empty()) return lan;
  auto chosen = lan.candidates.begin();
  if (const Route* route = defaultRoute(routes)) {
    const auto onRoute = std::find_if(lan.candidates.begin(), lan.candidates.end(),
                                      [&](const InterfaceAddress& a) { return a.interfaceName == route->interfaceName; });
    if (onRoute != lan.candidates.end()) {
      chosen = onRoute;
      lan.onDefaultRoute = true;
      if (route->gateway != "0.0.0.0") lan.gateway = route->gateway;
    }
  }
  // Copied before the rotate, which moves the chosen entry to the front and shifts those before it
  // by one: a, b, c with c chosen becomes c, a, b, and the iterator then refers to b.
  lan.chosen = chosen->address;
  lan.chosenInterface = chosen->interfaceName;
  std::rotate(lan.candidates.begin(), chosen, chosen + 1);
  return lan;
}

std::vector<Route> parseRouteTable(std::string_view text) {
  std::vector<Route> routes;
  std::istringstream lines{std::string(text)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refCount, use, metric, mask;
    // A line with fewer than eight fields is skipped; columns after the mask are ignored.
    if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
    const auto dest = hexField(destination), gw = hexField(gateway), fl = hexField(flags), m = hexField(mask);
    std::uint32_t metricValue = 0;
    // The metric is printed in decimal, unlike the hexadecimal fields around it, so hexField would
    // misread it: "100" would become 256.
    const auto [end, ec] = std::from_chars(metric.data(), metric.data() + metric.size(), metricValue);
    if (!dest || !gw || !fl || !m || ec != std::errc{} || end != metric.data() + metric.size()) continue;
    routes.push_back({name, *dest == 0 && *m == 0, (*fl & RTF_UP) != 0, dottedQuad(*gw), metricValue});
  }
  return routes;
}

LanAddresses findLanAddress() {
  std::vector<InterfaceAddress> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
      // getifaddrs lists interfaces without an address with a null ifa_addr, so that is tested
      // before the family is read.
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
      // Name and address are copied into strings here, so nothing refers to the list once it is
      // freed.
      addresses.push_back({a->ifa_name, text, (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0});
    }
    freeifaddrs(list);
  }
  std::ifstream file("/proc/net/route");
  std::stringstream table;
  table << file.rdbuf();
  return chooseLanAddress(addresses, parseRouteTable(table.str()));
}

std::string describeCandidates(const LanAddresses& lan) {
  if (lan.candidates.size() < 2) return {};
  std::string text;
  for (const InterfaceAddress& a : lan.candidates) {
    if (!text.empty()) text += ", ";
    text += a.interfaceName + " " + a.address;
  }
  return text + (lan.onDefaultRoute ? "; the first carries the default route" : "; none carries a default route");
}

}  // namespace ironfury::net

// The reachable address among a machine's interfaces, and asking the router for the port: which
// ways, when to renew, what the host says, and the mapper's turns over fake routers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/net/lan_address.h"
#include "platform/net/pcp_message.h"
#include "platform/net/port_mapping.h"

namespace ironfury::net {
namespace {

using namespace std::chrono_literals;

// The two flags are "up" and "loopback", in that order: kWiredDown differs from kWired in the
// first alone, and the second is true for kLoopback alone.
const InterfaceAddress kLoopback{"lo", "127.0.0.1", true, true};
const InterfaceAddress kBridge{"docker0", "172.17.0.1", true, false};
const InterfaceAddress kWired{"eth0", "192.168.1.20", true, false};
const InterfaceAddress kWireless{"wlan0", "10.0.0.7", true, false};
const InterfaceAddress kWiredDown{"eth0", "192.168.1.20", false, false};

// The fields are the interface, whether the route is the default one, whether it is up, the
// router's address and the metric. A lower metric is preferred, so 100 beats 600.
Route defaultVia(const char* name, const char* gateway, std::uint32_t metric = 0) {
  return {name, true, true, gateway, metric};
}
Route localNetwork(const char* name) { return {name, false, true, "0.0.0.0", 0}; }

TEST(LanAddress, TheDefaultRoutesInterfaceWinsAndEveryCandidateIsNamed) {
  const struct {
    const char* what;
    std::vector<InterfaceAddress> addresses;
    std::vector<Route> routes;
    const char* chosen;
    // Empty when the chosen address has no router to ask, be it that no usable default route
    // exists or that the route is point-to-point. waysToTry then has nothing to try.
    const char* gateway;
    // Empty with fewer than two candidates, as there is then no choice to explain. Interfaces that
    // are down and loopback are not counted, and the chosen one is named first whatever its place
    // in the list.
    const char* named;  // describeCandidates
  } cases[] = {
      {"a container bridge up first", {kLoopback, kBridge, kWired}, {localNetwork("docker0"), defaultVia("eth0", "192.168.1.1")},
       "192.168.1.20", "192.168.1.1", "eth0 192.168.1.20, docker0 172.17.0.1; the first carries the default route"},
      {"one interface", {kLoopback, kWired}, {defaultVia("eth0", "192.168.1.1")}, "192.168.1.20", "192.168.1.1", ""},
      {"the lower metric of two default routes", {kLoopback, kWired, kWireless},
       {defaultVia("eth0", "192.168.1.1", 600), defaultVia("wlan0", "10.0.0.1", 100)}, "10.0.0.7", "10.0.0.1",
       "wlan0 10.0.0.7, eth0 192.168.1.20; the first carries the default route"},
      {"no default route: the first up", {kLoopback, kBridge, kWired}, {localNetwork("eth0")}, "172.17.0.1", "",
       "docker0 172.17.0.1, eth0 192.168.1.20; none carries a default route"},
      {"a default route down", {kBridge, kWired}, {{"eth0", true, false, "192.168.1.1", 0}}, "172.17.0.1", "",
       "docker0 172.17.0.1, eth0 192.168.1.20; none carries a default route"},
      {"a default route on an interface without IPv4", {kBridge}, {defaultVia("wg0", "10.9.0.1")}, "172.17.0.1", "", ""},
      {"an interface down is no candidate", {kWiredDown, kWireless}, {defaultVia("eth0", "192.168.1.1")}, "10.0.0.7", "", ""},
      {"a point-to-point default route has no router", {kWired}, {defaultVia("eth0", "0.0.0.0")}, "192.168.1.20", "", ""},
      {"loopback only", {kLoopback}, {}, "127.0.0.1", "", ""},
      {"nothing at all", {}, {}, "127.0.0.1", "", ""},
  };
  for (const auto& c : cases) {
    const LanAddresses lan = chooseLanAddress(c.addresses, c.routes);
    EXPECT_EQ(lan.chosen, c.chosen) << c.what;
    EXPECT_EQ(lan.gateway, c.gateway) << c.what;
    EXPECT_EQ(describeCandidates(lan), c.named) << c.what;
  }
}

TEST(LanAddress, TheKernelsRouteTableIsRead) {
  // As /proc/net/route prints it on a little-endian machine: each address the word in memory.
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "docker0\t000011AC\t00000000\t0000\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
      "garbled\tXYZ\n"
      "bad\tZZZZZZZZ\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
  const std::vector<Route> routes = parseRouteTable(table);
  // Of the five rows under the heading, the one with too few fields and the one whose destination
  // is not hexadecimal are skipped without ending the parse. Were ZZZZZZZZ read as zero, that row
  // would pass for a default route.
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].interfaceName, "eth0");
  EXPECT_TRUE(routes[0].isDefault);
  EXPECT_TRUE(routes[0].up);
  // The word 0101A8C0 is read from its last pair of digits to its first: C0, A8, 01, 01 are 192,
  // 168, 1, 1.
  EXPECT_EQ(routes[0].gateway, "192.168.1.1");
  EXPECT_EQ(routes[0].metric, 100u);
  EXPECT_FALSE(routes[1].isDefault);
  EXPECT_EQ(routes[1].gateway, "0.0.0.0");
  // The flags are 0000, so the lowest bit, which says the route is up, is missing. The row is
  // still kept; leaving it out of the choice is the work of chooseLanAddress.
  EXPECT_FALSE(routes[2].up);
  // Together with the interfaces: the bridge is up first, the default route's address is chosen.
  const InterfaceAddress addresses[] = {kBridge, kWired};
  EXPECT_EQ(chooseLanAddress(addresses, routes).chosen, "192.168.1.20");
}

TEST(PortMapping, WaysAreTriedOnlyWithARouterAndWhenWanted) {
  const struct {
    bool enabled;
    const char* gateway;
    // The order is part of the expectation, since vectors compare element by element: UPnP is
    // tried first, then NAT-PMP, then PCP.
    std::vector<MappingWay> ways;
  } cases[] = {
      {true, "192.168.1.1", {MappingWay::Upnp, MappingWay::NatPmp, MappingWay::Pcp}},
      {false, "192.168.1.1", {}},
      {true, "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(waysToTry(c.enabled, {17491, "192.168.1.20", c.gateway}), c.ways) << c.enabled << " '" << c.gateway << "'";
  }
}

TEST(PortMapping, RenewalsComeAtHalfTheLeaseAndNotForPermanentOnes) {
  const struct {
    std::uint32_t lease;
    // Nothing means no renewal at all, which is what a lease of 0, a permanent mapping, gets. A
    // lease of 1 gives a whole second, because its half in whole seconds would be 0 and the
    // renewal would be due at once, again and again.
    std::optional<std::chrono::seconds> renew;
  } cases[] = {
      {0, std::nullopt}, {3600, 1800s}, {7200, 3600s}, {120, 60s}, {30, 15s}, {20, 10s}, {12, 6s}, {2, 1s}, {1, 1s},
  };
  for (const auto& c : cases) EXPECT_EQ(renewAfter(c.lease), c.renew) << c.lease;
}

TEST(PortMapping, OnlyAnAddressOnTheInternetIsPublic) {
  const struct {
    const char* address;
    bool isPublic;
  } cases[] = {
      {"11.219.0.1", true},      {"8.8.4.4", true},         {"100.63.255.255", true}, {"100.128.0.1", true},
      {"172.32.0.1", true},      {"192.169.0.1", true},     {"10.1.2.3", false},      {"100.64.0.1", false},
      {"100.127.255.254", false}, {"172.16.0.1", false},    {"172.31.255.255", false}, {"192.168.0.1", false},
      {"127.0.0.1", false},      {"169.254.1.1", false},    {"0.0.0.0", false},       {"224.0.0.1", false},
      {"255.255.255.255", false}, {"203.0.113.9", false},   {"", false},              {"box", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPublicAddress(c.address), c.isPublic) << c.address;
}

// A granted outcome has no reason text. The port is the public one, which may differ from the port
// asked for, and a lease of 0 stands for a permanent mapping.
MappingOutcome mapped(MappingWay way, const char* address, std::uint16_t port, std::uint32_t lease = 3600) {
  return {way, true, address, port, lease, ""};
}
// The way is kept in a refusal too, because the host's line names it beside the reason.
MappingOutcome refused(MappingWay way, const char* why) { return {way, false, "", 0, 0, why}; }

TEST(PortMapping, TheHostSaysWhichWorkedTheAddressAndTheCommandOrWhatToForward) {
  const MappingRequest request{17491, "192.168.1.20", "192.168.1.1"};
  const JoinHint hint{"ironfury", "4821-7730"};
  const struct {
    const char* what;
    // In the order the ways were tried. A grant comes last, since the tries end with it; with
    // refusals alone, the line lists each reason.
    std::vector<MappingOutcome> outcomes;
    const char* lines;
  } cases[] = {
      {"UPnP at once", {mapped(MappingWay::Upnp, "11.219.0.1", 17491)},
       "ironfury: the router forwards UDP port 17491 here (UPnP); its public address is 11.219.0.1. Over the "
       "internet the second player types:\n  ironfury --join 11.219.0.1 --code 4821-7730"},
      {"NAT-PMP after UPnP, on another public port",
       {refused(MappingWay::Upnp, "no UPnP router answered within 1000 ms"), mapped(MappingWay::NatPmp, "11.219.0.1", 40001)},
       "ironfury: the router forwards UDP port 40001 here (NAT-PMP); its public address is 11.219.0.1. Over the "
       "internet the second player types:\n  ironfury --join 11.219.0.1:40001 --code 4821-7730"},
      {"neither",
       {refused(MappingWay::Upnp, "the router refused (718 ConflictInMappingEntry)"),
        refused(MappingWay::NatPmp, "the router refused (not authorised)")},
       "ironfury: the router did not forward the port (UPnP: the router refused (718 ConflictInMappingEntry); "
       "NAT-PMP: the router refused (not authorised)); to play over the internet, forward UDP port 17491 to "
       "192.168.1.20 on the router by hand"},
      {"behind the provider's NAT", {mapped(MappingWay::Upnp, "100.72.4.9", 17491)},
       "ironfury: the router forwards UDP port 17491 here (UPnP), but its own address 100.72.4.9 is not a public "
       "one: another router or the provider's carrier-grade NAT stands before the internet; forward the port "
       "there too, or play over a VPN"},
      {"no address said", {mapped(MappingWay::Upnp, "", 17491)},
       "ironfury: the router forwards UDP port 17491 here (UPnP) but did not say its public address: the second "
       "player joins with that address and port 17491"},
      {"an unconnected gateway's", {mapped(MappingWay::Upnp, "0.0.0.0", 17491)},
       "ironfury: the router forwards UDP port 17491 here (UPnP) but did not say its public address: the second "
       "player joins with that address and port 17491"},
      {"no address but text", {mapped(MappingWay::Upnp, "\x1b]0;owned\x07", 17491)},
       "ironfury: the router forwards UDP port 17491 here (UPnP) but did not say its public address: the second "
       "player joins with that address and port 17491"},
  };
  for (const auto& c : cases) EXPECT_EQ(settledLines(c.outcomes, request, hint), c.lines) << c.what;
}

TEST(PortMapping, TheEndSaysWhetherTheForwardingWent) {
  const JoinHint hint{"ironfury_it", "4821-7730"};
  EXPECT_EQ(removedLine(mapped(MappingWay::Upnp, "11.219.0.1", 17491), true, hint),
            "ironfury_it: the router no longer forwards UDP port 17491 (UPnP)");
  // The removal failed but the lease is finite, so the player learns the longest the forwarding
  // can last.
  EXPECT_EQ(removedLine(mapped(MappingWay::NatPmp, "11.219.0.1", 17491, 7200), false, hint),
            "ironfury_it: the router did not take back the forwarding of UDP port 17491 (NAT-PMP); it lapses by "
            "itself within 7200 s");
  // A lease of 0 does not run out, so waiting would not help and the line sends the player to the
  // router instead.
  EXPECT_EQ(removedLine(mapped(MappingWay::Upnp, "11.219.0.1", 17491, 0), false, hint),
            "ironfury_it: the router did not take back the forwarding of UDP port 17491 (UPnP); remove it on the "
            "router by hand");
}

// Nonce, lifetime, client address, internal port and suggested external port. It serves both as
// the request to encode and as the one that answers are checked against.
const PcpMapRequest kPcpAsked{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3600, {192, 168, 1, 20}, 17491, 40001};

std::vector<std::uint8_t> pcpAnswer(std::uint8_t result, std::uint32_t lifetime, std::uint16_t externalPort,
                                    Ipv4Bytes external, const PcpMapRequest& to = kPcpAsked) {
  // Starting from the encoded request echoes the nonce, the protocol and the internal port, which
  // is what ties an answer to its request. Passing another `to` gives a well-formed answer that
  // belongs to a different mapping.
  std::vector<std::uint8_t> d = encodePcpMap(to);
  // 0x80 marks an answer and 1 is the MAP operation.
  d[1] = 0x81;
  d[2] = 0;
  d[3] = result;
  // Most significant byte first: 3600 is 0x0E10, so the shifts by 24, 16, 8 and 0 give 0, 0, 0x0E,
  // 0x10.
  for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<std::uint8_t>(lifetime >> (24 - 8 * i));
  std::fill(d.begin() + 8, d.begin() + 24, 0);  // the epoch and reserved bytes
  // The header takes 24 bytes. After it come the nonce (12), the protocol (1), three reserved
  // bytes and the internal port (2), so the external port starts at offset 18 of the rest.
  d[24 + 18] = static_cast<std::uint8_t>(externalPort >> 8);
  d[24 + 19] = static_cast<std::uint8_t>(externalPort);
  // The external address fills offsets 20 to 35 as an IPv4-mapped IPv6 address. Its last four
  // bytes are set here; the ff ff before them is already there from the encoded request.
  std::copy(external.begin(), external.end(), d.begin() + 24 + 32);
  return d;
}

TEST(Pcp, TheMapRequestIsLaidOutByteForByte) {
  const std::vector<std::uint8_t> expected = {
      2, 1, 0, 0, 0, 0, 0x0e, 0x10,                                  // version, MAP, lifetime 3600
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 20,     // the client, IPv4-mapped
      1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,                         // the nonce
      17, 0, 0, 0, 0x44, 0x53, 0x9c, 0x41,                           // UDP, internal 17491, suggested 40001
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0,          // no address suggested
  };
  // Comparing the whole vector also fixes the length: 24 bytes of header and 36 of mapping, 60 in
  // all. The ports are big-endian, 17491 being 0x4453 and 40001 being 0x9C41.
  EXPECT_EQ(encodePcpMap(kPcpAsked), expected);
}

TEST(Pcp, OnlyTheAnswerToOurRequestIsTaken) {
  PcpMapRequest other = kPcpAsked;
  // A single differing byte is enough for the answer to belong to another mapping.
  other.nonce[0] = 99;
  std::vector<std::uint8_t> otherProtocol = pcpAnswer(0, 3600, 17491, {11, 219, 0, 1});
  // Offset 12 after the header is the protocol; 6 is TCP, where the request has 17 for UDP.
  otherProtocol[24 + 12] = 6;
  const struct {
    const char* what;
    std::vector<std::uint8_t> datagram;
    std::optional<std::uint8_t> result;  // nothing: not taken
    std::uint32_t lifetime = 0;
    std::uint16_t port = 0;
    Ipv4Bytes address{};
  } cases[] = {
      {"granted", pcpAnswer(0, 7200, 40001, {11, 219, 0, 1}), 0, 7200, 40001, {11, 219, 0, 1}},
      {"refused", pcpAnswer(2, 0, 0, {}), 2},
      {"a short refusal", {2, 0x81, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8},
      {"a short grant names no mapping", {2, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       std::nullopt},
      {"NAT-PMP's version answers", {0, 0x81, 0, 1, 0, 0, 0, 0}, kPcpUnsupportedVersion},
      {"another mapping's nonce", pcpAnswer(0, 3600, 17491, {11, 219, 0, 1}, other), std::nullopt},
      {"another protocol", otherProtocol, std::nullopt},
      {"a request, not an answer", encodePcpMap(kPcpAsked), std::nullopt},
      {"too short", {2, 0x81, 0}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A refusal may be the bare 24-byte header, as its result says enough, but a grant that short
    // names no port or address and is not taken. The 8-byte answer with version 0 comes from a
    // router that speaks NAT-PMP only, and is reported as an unsupported version instead of being
    // ignored.
    const std::optional<PcpMapReply> reply = decodePcpMapReply(c.datagram, kPcpAsked);
    // It has to stop here on a mismatch, because the lines below read both optionals.
    ASSERT_EQ(reply.has_value(), c.result.has_value()) << c.what;
    if (!reply) continue;
    EXPECT_EQ(reply->result, *c.result) << c.what;
    EXPECT_EQ(reply->lifetimeSeconds, c.lifetime) << c.what;
    EXPECT_EQ(reply->externalPort, c.port) << c.what;
    EXPECT_EQ(reply->externalAddress, c.address) << c.what;
  }
}

// A router that answers as told and counts what it was asked.
struct FakeRouter {
  // Given by map() and renew() alike, so a renewal grants the same lease again.
  MappingOutcome answer;
  bool removes = true;
  bool waitsForTheEnd = false;  // map() returns only once the game ends
  // Atomic because the mapper asks from a thread of its own while the test reads the counts.
  std::atomic<int> maps{0}, renewals{0}, removals{0};
};

class FakeWay final : public RouterWay {
 public:
  // Keeps a reference, so the FakeRouter has to outlive the mapper that owns this way. The tests
  // declare their routers first, and can still read the counts once the mapper is gone.
  explicit FakeWay(FakeRouter& router) : router_(router) {}
  MappingWay way() const override { return router_.answer.way; }
  // With waitsForTheEnd it sleeps in steps of 1 ms until stopping() turns true and then still
  // returns its answer: a grant that arrives when the game is already over.
  MappingOutcome map(const MappingRequest&, const std::function<bool()>& stopping) override {
    ++router_.maps;
    while (router_.waitsForTheEnd && !stopping()) std::this_thread::sleep_for(1ms);
    return router_.answer;
  }
  MappingOutcome renew(const MappingRequest&, const std::function<bool()>&) override {
    ++router_.renewals;
    return router_.answer;
  }
  bool remove(const MappingRequest&) override {
    // Counted even when the router then says it did not remove the mapping.
    ++router_.removals;
    return router_.removes;
  }

 private:
  FakeRouter& router_;
};

struct Said {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The function holds a pointer to this object, so a Said is declared before its mapper and
  // outlives it; the mapper's destructor still writes the removal line.
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  // Returns a copy made under the lock, so a test can index it while the mapper goes on adding
  // lines.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// The order of the list is the order in which the mapper tries the routers.
std::vector<std::unique_ptr<RouterWay>> waysOf(std::initializer_list<FakeRouter*> routers) {
  std::vector<std::unique_ptr<RouterWay>> ways;
  for (FakeRouter* r : routers) ways.push_back(std::make_unique<FakeWay>(*r));
  return ways;
}

bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One more look after the limit, for a condition that came true during the last 5 ms of sleep.
  return done();
}

const MappingRequest kRequest{17491, "192.168.1.20", "192.168.1.1"};
const JoinHint kHint{"ironfury", "4821-7730"};

TEST(PortMapper, TriesInTurnKeepsTheFirstGrantedAndRemovesItAtTheEnd) {
  FakeRouter upnp{refused(MappingWay::Upnp, "no UPnP router answered within 1000 ms")};
  FakeRouter natPmp{mapped(MappingWay::NatPmp, "11.219.0.1", 17491)};
  Said said;
  {
    // The mapper lives in a block of its own because its destructor takes the mapping back; the
    // counts and the second line checked after the block depend on that having finished.
    PortMapper mapper(kRequest, waysOf({&upnp, &natPmp}), kHint, said.sink());
    ASSERT_TRUE(within(20s, [&] { return !said.all().empty(); }));
    EXPECT_EQ(said.all()[0], settledLines({upnp.answer, natPmp.answer}, kRequest, kHint));
    EXPECT_EQ(natPmp.removals, 0) << "removed while the game goes on";
  }
  EXPECT_EQ(upnp.maps, 1);
  EXPECT_EQ(natPmp.maps, 1);
  // The way that was refused has nothing to take back.
  EXPECT_EQ(upnp.removals, 0);
  EXPECT_EQ(natPmp.removals, 1);
  ASSERT_EQ(said.all().size(), 2u);
  EXPECT_EQ(said.all()[1], "ironfury: the router no longer forwards UDP port 17491 (NAT-PMP)");
}

TEST(PortMapper, TheFirstGrantedEndsTheTriesAndNothingGrantedSaysOneLine) {
  FakeRouter upnp{mapped(MappingWay::Upnp, "11.219.0.1", 17491, 0)};
  FakeRouter natPmp{mapped(MappingWay::NatPmp, "11.219.0.1", 17491)};
  Said said;
  { PortMapper mapper(kRequest, waysOf({&upnp, &natPmp}), kHint, said.sink());
    ASSERT_TRUE(within(20s, [&] { return !said.all().empty(); })); }
  EXPECT_EQ(natPmp.maps, 0);
  EXPECT_EQ(upnp.removals, 1);
  EXPECT_EQ(upnp.renewals, 0) << "a permanent mapping needs no renewal";

  FakeRouter noUpnp{refused(MappingWay::Upnp, "no")}, noNatPmp{refused(MappingWay::NatPmp, "no")};
  Said once;
  { PortMapper mapper(kRequest, waysOf({&noUpnp, &noNatPmp}), kHint, once.sink());
    ASSERT_TRUE(within(20s, [&] { return !once.all().empty(); })); }
  // Exactly one line, even though the mapper has been destroyed by now: without a grant there is
  // no removal to tell of.
  EXPECT_EQ(once.all(), std::vector<std::string>{settledLines({noUpnp.answer, noNatPmp.answer}, kRequest, kHint)});
  EXPECT_EQ(noUpnp.removals + noNatPmp.removals, 0);
}

TEST(PortMapper, AShortLeaseIsRenewedWhileTheGameGoesOn) {
  // A lease of 2 s is renewed after 1 s, so two renewals take about two seconds, far below the
  // limit of 30.
  FakeRouter upnp{mapped(MappingWay::Upnp, "11.219.0.1", 17491, 2)};
  Said said;
  PortMapper mapper(kRequest, waysOf({&upnp}), kHint, said.sink());
  EXPECT_TRUE(within(30s, [&] { return upnp.renewals >= 2; })) << upnp.renewals << " renewals";
  // Checked while the mapper is still alive, as its destructor would remove the mapping.
  EXPECT_EQ(upnp.removals, 0);
}

TEST(PortMapper, AGameEndingWhileTheRouterIsAskedEndsAtOnceAndTakesBackWhatItGot) {
  FakeRouter slow{mapped(MappingWay::Upnp, "11.219.0.1", 17491)};
  slow.waitsForTheEnd = true;
  Said said;
  auto mapper = std::make_unique<PortMapper>(kRequest, waysOf({&slow}), kHint, said.sink());
  // The game must not end before map() has been entered, or there would be no request under way to
  // interrupt.
  ASSERT_TRUE(within(20s, [&] { return slow.maps == 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  mapper.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // The grant came back after the stop, yet it is removed; otherwise the router would go on
  // forwarding to a game that is gone.
  EXPECT_EQ(slow.removals, 1);
  ASSERT_EQ(said.all().size(), 1u) << "the game that ended hears of the removal only";
  EXPECT_EQ(said.all()[0], "ironfury: the router no longer forwards UDP port 17491 (UPnP)");
}

}  // namespace
}  // namespace ironfury::net

// The two ways of asking a router for a port, each a thin shell over its library.
#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <natpmp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>

#include "platform/net/pcp_message.h"
#include "platform/net/port_mapping.h"

namespace ironfury::net {

namespace {

using Clock = std::chrono::steady_clock;

// A router on the LAN answers discovery within a few milliseconds; a second is plenty.
constexpr int kDiscoveryMs = 1000;
// The time-to-live of the multicast search packets.
constexpr unsigned char kDiscoveryHops = 2;
// NAT-PMP's own schedule retries for a minute; ours gives up after this, and so does PCP.
constexpr auto kNatPmpDeadline = std::chrono::milliseconds(1500);
// With the wait doubling and the deadline at 1500 ms, requests leave at about 0, 250 and 750 ms;
// the last wait is cut short at the deadline.
constexpr auto kPcpFirstResend = std::chrono::milliseconds(250);
// The longest single wait for an answer in the NAT-PMP and PCP loops, and so roughly how late they
// notice that the game has ended.
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// Long enough that renewals are rare, short enough that a host killed outright leaves no
// forwarding behind for long.
constexpr std::uint32_t kLeaseSeconds = 3600;
// The error of a router that refuses any lease with an end; add then asks again with lease 0.
constexpr int kOnlyPermanentLeases = 725;
constexpr const char* kDescription = "ironfury";

// Port and lease stay 0 and `mapped` false, which is how PortMapper knows to go on to the next
// way.
MappingOutcome notMapped(MappingWay way, std::string why) {
  MappingOutcome o;
  o.way = way;
  o.why = std::move(why);
  return o;
}

// Discovery in map fills the control URL, the service type and the LAN address that add and remove
// use, so map has to succeed before renew or remove is called.
class UpnpWay final : public RouterWay {
 public:
  ~UpnpWay() override {
    if (haveUrls_) FreeUPNPUrls(&urls_);
  }
  MappingWay way() const override { return MappingWay::Upnp; }

  MappingOutcome map(const MappingRequest& request, const std::function<bool()>& stopping) override {
    int error = 0;
    // Every kind asked at once, so the whole search takes one wait rather than one per kind.
    static const char* const kinds[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                        "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
                                        "urn:schemas-upnp-org:service:WANIPConnection:1",
                                        "urn:schemas-upnp-org:service:WANPPPConnection:1", nullptr};
    // The LAN address chooses the interface the search leaves from, which matters on a machine
    // with several networks.
    UPNPDev* devices = upnpDiscoverDevices(kinds, kDiscoveryMs, request.lanAddress.c_str(), nullptr,
                                           UPNP_LOCAL_PORT_ANY, 0, kDiscoveryHops, &error, 1);
    if (!devices) return notMapped(way(), "no UPnP router answered within " + std::to_string(kDiscoveryMs) + " ms");
    char lan[64] = {};
    const int found = UPNP_GetValidIGD(devices, &urls_, &data_, lan, sizeof lan);
    // The list can go at once: urls_ and data_ hold their own copies of what was found.
    freeUPNPDevlist(devices);
    // Set before the result is judged, because a device turned down below may have filled the URLs
    // too, and the destructor has to free them.
    haveUrls_ = found != 0;
    // 2: an internet gateway that says it is not connected; some say so wrongly, so it is asked all the same.
    if (found != 1 && found != 2) return notMapped(way(), "no internet gateway among the UPnP devices that answered");
    // The search cannot be interrupted, so the game's end is looked for here, before the router is
    // asked to change anything.
    if (stopping()) return notMapped(way(), "the game ended");
    // The library's view of the local address goes first; the request's stands in when it gave
    // none.
    lanAddress_ = lan[0] ? lan : request.lanAddress;
    return add(request);
  }

  // Adding the same mapping again restarts its lease, so a renewal needs no new discovery.
  MappingOutcome renew(const MappingRequest& request, const std::function<bool()>&) override { return add(request); }

  // The router finds the mapping by its outside port and protocol. That port is the requested one,
  // since add asks for the same number inside and outside.
  bool remove(const MappingRequest& request) override {
    const std::string port = std::to_string(request.port);
    return UPNP_DeletePortMapping(urls_.controlURL, data_.first.servicetype, port.c_str(), "UDP", nullptr) ==
           UPNPCOMMAND_SUCCESS;
  }

 private:
  MappingOutcome add(const MappingRequest& request) {
    const std::string port = std::to_string(request.port);
    std::uint32_t lease = kLeaseSeconds;
    int result = addWithLease(port, lease);
    // Setting `lease` to 0 in the call makes the outcome report a mapping held until removed:
    // renewAfter then plans no renewal, and a failed removal tells the host to act by hand.
    if (result == kOnlyPermanentLeases) result = addWithLease(port, lease = 0);
    if (result != UPNPCOMMAND_SUCCESS) {
      return notMapped(way(), "the router refused (" + std::to_string(result) + " " + strupnperror(result) + ")");
    }
    MappingOutcome o;
    o.way = way();
    o.mapped = true;
    o.publicPort = request.port;
    o.leaseSeconds = lease;
    char external[40] = {};
    // A router that does not tell its address still forwards the port, so the outcome stays mapped
    // with an empty address.
    if (UPNP_GetExternalIPAddress(urls_.controlURL, data_.first.servicetype, external) == UPNPCOMMAND_SUCCESS) {
      o.publicAddress = external;
    }
    return o;
  }

  int addWithLease(const std::string& port, std::uint32_t lease) {
    const std::string leaseText = std::to_string(lease);
    // The port is given twice, as the outside and the inside one; the null remote host lets any
    // sender through.
    return UPNP_AddPortMapping(urls_.controlURL, data_.first.servicetype, port.c_str(), port.c_str(),
                               lanAddress_.c_str(), kDescription, "UDP", nullptr, leaseText.c_str());
  }

  UPNPUrls urls_{};
  IGDdatas data_{};
  bool haveUrls_ = false;
  std::string lanAddress_;
};

// The text becomes the outcome's `why`, which settledLines prints after the way's name.
std::string natPmpError(int code) {
  switch (code) {
    case NATPMP_ERR_NOTAUTHORIZED:
      return "the router refused (not authorised)";
    case NATPMP_ERR_OUTOFRESOURCES:
      return "the router refused (out of resources)";
    case NATPMP_ERR_NETWORKFAILURE:
      return "the router has no outside network";
    case NATPMP_ERR_RECVFROM:
      return "nothing listens for NAT-PMP at the router";
    case NATPMP_ERR_UNSUPPORTEDVERSION:
    case NATPMP_ERR_UNSUPPORTEDOPCODE:
    case NATPMP_ERR_NOGATEWAYSUPPORT:
      return "the router does not speak NAT-PMP";
    default:
      return "the router answered with error " + std::to_string(code);
  }
}

// Only the granted port is kept between calls; each request opens and closes a session of its own.
class NatPmpWay final : public RouterWay {
 public:
  MappingWay way() const override { return MappingWay::NatPmp; }

  MappingOutcome map(const MappingRequest& request, const std::function<bool()>& stopping) override {
    return ask(request, request.port, kLeaseSeconds, stopping);
  }
  // Asks for the port granted before, not the one first wanted: if 7000 was asked for and 7001
  // granted, asking for 7001 keeps the address already given to the second player working.
  MappingOutcome renew(const MappingRequest& request, const std::function<bool()>& stopping) override {
    return ask(request, publicPort_, kLeaseSeconds, stopping);
  }
  // Runs when the game is already ending, so it passes a `stopping` that stays false; the real one
  // would make await give up before reading any answer.
  bool remove(const MappingRequest& request) override {
    // A lifetime of 0 takes the mapping back; the public port 0 is what the protocol asks for then.
    return ask(request, 0, 0, [] { return false; }).mapped;
  }

 private:
  // Makes two exchanges in one session, first for the outside address and then for the mapping,
  // and goes on to the second only if the first succeeded. Removal takes the same path with a
  // lease of 0.
  MappingOutcome ask(const MappingRequest& request, std::uint16_t publicPort, std::uint32_t lease,
                     const std::function<bool()>& stopping) {
    in_addr gateway{};
    if (inet_pton(AF_INET, request.gateway.c_str(), &gateway) != 1) return notMapped(way(), "no router to ask");
    natpmp_t session{};
    // The 1 makes the library use the gateway given here instead of looking up the default route
    // itself.
    if (initnatpmp(&session, 1, gateway.s_addr) != 0) return notMapped(way(), "cannot open a socket");
    MappingOutcome o = notMapped(way(), "");
    natpmpresp_t reply{};
    // One deadline covers both exchanges: if the address takes 1200 ms, the mapping has 300 ms
    // left.
    const auto until = Clock::now() + kNatPmpDeadline;
    int result = sendpublicaddressrequest(&session);
    // A send returns a negative code on failure and a byte count otherwise; await then replaces
    // the count with 0 for success or an error.
    if (result >= 0) result = await(session, reply, until, stopping);
    if (result == 0) {
      // The address is turned into text before the next await, which overwrites the same reply.
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, &reply.pnu.publicaddress.addr, text, sizeof text)) o.publicAddress = text;
      result = sendnewportmappingrequest(&session, NATPMP_PROTOCOL_UDP, request.port, publicPort, lease);
      if (result >= 0) result = await(session, reply, until, stopping);
    }
    // Closed before the result is judged, so the three returns below need no cleanup of their own.
    closenatpmp(&session);
    if (result == NATPMP_TRYAGAIN) {
      o.why = "no answer from " + request.gateway + " within " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(kNatPmpDeadline).count()) + " ms";
      return o;
    }
    if (result != 0) {
      o.why = natPmpError(result);
      return o;
    }
    o.mapped = true;
    o.publicPort = reply.pnu.newportmapping.mappedpublicport;
    o.leaseSeconds = reply.pnu.newportmapping.lifetime;
    // Only a grant updates the port for renewals; the answer to a removal must not replace it.
    if (lease != 0) publicPort_ = o.publicPort;
    return o;
  }

  // The library's answer, or NATPMP_TRYAGAIN when the deadline passed or the game ended first.
  static int await(natpmp_t& session, natpmpresp_t& reply, Clock::time_point until,
                   const std::function<bool()>& stopping) {
    while (Clock::now() < until && !stopping()) {
      timeval wait{};
      getnatpmprequesttimeout(&session, &wait);
      const auto pollUs = std::chrono::duration_cast<std::chrono::microseconds>(kStopPoll).count();
      // The library names the time left until its own resend. Capping it at 50 ms lets the loop
      // notice the game's end: 250 ms left becomes 50, while 20 ms stays 20.
      if (wait.tv_sec > 0 || wait.tv_usec > pollUs) wait = {0, static_cast<suseconds_t>(pollUs)};
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(session.s, &readable);
      // The result does not matter: the call below has to run after a timeout too, because it is
      // also what resends the request.
      select(session.s + 1, &readable, nullptr, nullptr, &wait);
      const int result = readnatpmpresponseorretry(&session, &reply);
      if (result != NATPMP_TRYAGAIN) return result;
    }
    return NATPMP_TRYAGAIN;
  }

  std::uint16_t publicPort_ = 0;
};


// A UDP socket connected to the router's port-control port; closed with it.
class PcpSocket {
 public:
  // A constructor cannot return a failure, so ready() tells whether each step worked. `client` is
  // written only on success, and a descriptor opened before a failure is still closed by the
  // destructor.
  PcpSocket(const std::string& gateway, Ipv4Bytes& client) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPcpServerPort);
    if (inet_pton(AF_INET, gateway.c_str(), &to.sin_addr) != 1) return;
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Connecting a UDP socket sends nothing. It makes the kernel choose the local address read
    // below, lets in only datagrams from the router, and reports a closed port as an error of send
    // or recv.
    if (fd_ < 0 || connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return;
    // The request must name the address it leaves from, as the router sees it.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return;
    std::memcpy(client.data(), &local.sin_addr, client.size());
    ready_ = true;
  }
  ~PcpSocket() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  PcpSocket(const PcpSocket&) = delete;
  PcpSocket& operator=(const PcpSocket&) = delete;
  bool ready() const { return ready_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool ready_ = false;
};

// The nonce is drawn once per object and goes into each request, so renewing and removing must use
// the object that made the mapping.
class PcpWay final : public RouterWay {
 public:
  PcpWay() {
    // sodium_init returns 1 when the library was already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return;  // then the nonce stays zero: refreshing and removing still match it
    randombytes_buf(nonce_.data(), nonce_.size());
  }
  MappingWay way() const override { return MappingWay::Pcp; }

  MappingOutcome map(const MappingRequest& request, const std::function<bool()>& stopping) override {
    return ask(request, request.port, kLeaseSeconds, stopping);
  }
  MappingOutcome renew(const MappingRequest& request, const std::function<bool()>& stopping) override {
    return ask(request, publicPort_, kLeaseSeconds, stopping);
  }
  // The lifetime of 0 asks for removal; nonce, protocol and internal port say which mapping. As in
  // NatPmpWay, `stopping` stays false so the answer is waited for.
  bool remove(const MappingRequest& request) override {
    return ask(request, publicPort_, 0, [] { return false; }).mapped;
  }

 private:
  MappingOutcome ask(const MappingRequest& request, std::uint16_t suggested, std::uint32_t lease,
                     const std::function<bool()>& stopping) {
    PcpMapRequest sent{nonce_, lease, {}, request.port, suggested};
    // The socket fills in sent.client, so it has to be opened before the request is encoded. A new
    // one for each call picks up a LAN address that has changed since.
    PcpSocket socket(request.gateway, sent.client);
    if (!socket.ready()) return notMapped(way(), "cannot reach " + request.gateway);
    const std::vector<std::uint8_t> bytes = encodePcpMap(sent);
    const auto until = Clock::now() + kNatPmpDeadline;
    auto resend = kPcpFirstResend;
    while (Clock::now() < until && !stopping()) {
      // A refusal caused by an earlier datagram can surface at the next send, so a failure here is
      // read the same way as one from recv.
      if (send(socket.fd(), bytes.data(), bytes.size(), 0) < 0) return notMapped(way(), "nothing listens for PCP at the router");
      // Resends come at doubling intervals, as the protocol asks; the game's end is looked for between polls.
      for (const auto next = std::min(Clock::now() + resend, until); Clock::now() < next && !stopping();) {
        pollfd p{socket.fd(), POLLIN, 0};
        // A timeout or an interrupted poll goes back to the loop's condition, which checks the
        // time and the game's end.
        if (poll(&p, 1, static_cast<int>(kStopPoll.count())) <= 0) continue;
        std::array<std::uint8_t, 1100> datagram{};
        const ssize_t got = recv(socket.fd(), datagram.data(), datagram.size(), 0);
        if (got < 0) return notMapped(way(), "nothing listens for PCP at the router");
        const std::optional<PcpMapReply> reply =
            decodePcpMapReply({datagram.data(), static_cast<std::size_t>(got)}, sent);
        // Datagrams that do not answer this request are skipped and listening goes on; a refusal
        // counts as an answer and ends it.
        if (reply) return outcomeOf(*reply, lease);
      }
      resend *= 2;
    }
    return notMapped(way(), "no answer from " + request.gateway + " within " +
                                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(kNatPmpDeadline).count()) +
                                " ms");
  }

  // For a removal, `mapped` means only that the router agreed. The lease is the lifetime the
  // router granted, which may differfrom the one asked for, and renewals are timed from it.
  MappingOutcome outcomeOf(const PcpMapReply& reply, std::uint32_t lease) {
    if (reply.result != 0) return notMapped(way(), pcpResultText(reply.result));
    MappingOutcome o;
    o.way = way();
    o.mapped = true;
    o.publicPort = reply.externalPort;
    o.leaseSeconds = reply.lifetimeSeconds;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, reply.externalAddress.data(), text, sizeof text)) o.publicAddress = text;
    if (lease != 0) publicPort_ = o.publicPort;
    return o;
  }

  PcpNonce nonce_{};
  std::uint16_t publicPort_ = 0;
};

}  // namespace

// Nothing is sent to the router until map is called. Each call gives a new object, so two PCP ways
// do not share a nonce.
std::unique_ptr<RouterWay> makeRouterWay(MappingWay way) {
  switch (way) {
    case MappingWay::Upnp:
      return std::make_unique<UpnpWay>();
    case MappingWay::NatPmp:
      return std::make_unique<NatPmpWay>();
    case MappingWay::Pcp:
      return std::make_unique<PcpWay>();
  }
  return nullptr;
}

}  // namespace ironfury::net

// The two ways of asking a router for a port, each a thin shell over its library.
#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <natpmp.h>
#include <sys/select.h>

#include <chrono>

#include "platform/net/port_mapping.h"

namespace ironfury::net {

namespace {

using Clock = std::chrono::steady_clock;

// A router on the LAN answers discovery within a few milliseconds; a second is plenty.
constexpr int kDiscoveryMs = 1000;
constexpr unsigned char kDiscoveryHops = 2;
// NAT-PMP's own schedule retries for a minute; ours gives up after this.
constexpr auto kNatPmpDeadline = std::chrono::milliseconds(1500);
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// Long enough that renewals are rare, short enough that a host killed outright leaves no
// forwarding behind for long.
constexpr std::uint32_t kLeaseSeconds = 3600;
constexpr int kOnlyPermanentLeases = 725;
constexpr const char* kDescription = "ironfury";

MappingOutcome notMapped(MappingWay way, std::string why) {
  MappingOutcome o;
  o.way = way;
  o.why = std::move(why);
  return o;
}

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
    UPNPDev* devices = upnpDiscoverDevices(kinds, kDiscoveryMs, request.lanAddress.c_str(), nullptr,
                                           UPNP_LOCAL_PORT_ANY, 0, kDiscoveryHops, &error, 1);
    if (!devices) return notMapped(way(), "no UPnP router answered within " + std::to_string(kDiscoveryMs) + " ms");
    char lan[64] = {};
    const int found = UPNP_GetValidIGD(devices, &urls_, &data_, lan, sizeof lan);
    freeUPNPDevlist(devices);
    haveUrls_ = found != 0;
    // 2: an internet gateway that says it is not connected; some say so wrongly, so it is asked all the same.
    if (found != 1 && found != 2) return notMapped(way(), "no internet gateway among the UPnP devices that answered");
    if (stopping()) return notMapped(way(), "the game ended");
    lanAddress_ = lan[0] ? lan : request.lanAddress;
    return add(request);
  }

  MappingOutcome renew(const MappingRequest& request, const std::function<bool()>&) override { return add(request); }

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
    if (UPNP_GetExternalIPAddress(urls_.controlURL, data_.first.servicetype, external) == UPNPCOMMAND_SUCCESS) {
      o.publicAddress = external;
    }
    return o;
  }

  int addWithLease(const std::string& port, std::uint32_t lease) {
    const std::string leaseText = std::to_string(lease);
    return UPNP_AddPortMapping(urls_.controlURL, data_.first.servicetype, port.c_str(), port.c_str(),
                               lanAddress_.c_str(), kDescription, "UDP", nullptr, leaseText.c_str());
  }

  UPNPUrls urls_{};
  IGDdatas data_{};
  bool haveUrls_ = false;
  std::string lanAddress_;
};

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

class NatPmpWay final : public RouterWay {
 public:
  MappingWay way() const override { return MappingWay::NatPmp; }

  MappingOutcome map(const MappingRequest& request, const std::function<bool()>& stopping) override {
    return ask(request, request.port, kLeaseSeconds, stopping);
  }
  MappingOutcome renew(const MappingRequest& request, const std::function<bool()>& stopping) override {
    return ask(request, publicPort_, kLeaseSeconds, stopping);
  }
  bool remove(const MappingRequest& request) override {
    // A lifetime of 0 takes the mapping back; the public port 0 is what the protocol asks for then.
    return ask(request, 0, 0, [] { return false; }).mapped;
  }

 private:
  MappingOutcome ask(const MappingRequest& request, std::uint16_t publicPort, std::uint32_t lease,
                     const std::function<bool()>& stopping) {
    in_addr gateway{};
    if (inet_pton(AF_INET, request.gateway.c_str(), &gateway) != 1) return notMapped(way(), "no router to ask");
    natpmp_t session{};
    if (initnatpmp(&session, 1, gateway.s_addr) != 0) return notMapped(way(), "cannot open a socket");
    MappingOutcome o = notMapped(way(), "");
    natpmpresp_t reply{};
    const auto until = Clock::now() + kNatPmpDeadline;
    int result = sendpublicaddressrequest(&session);
    if (result >= 0) result = await(session, reply, until, stopping);
    if (result == 0) {
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, &reply.pnu.publicaddress.addr, text, sizeof text)) o.publicAddress = text;
      result = sendnewportmappingrequest(&session, NATPMP_PROTOCOL_UDP, request.port, publicPort, lease);
      if (result >= 0) result = await(session, reply, until, stopping);
    }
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
      if (wait.tv_sec > 0 || wait.tv_usec > pollUs) wait = {0, static_cast<suseconds_t>(pollUs)};
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(session.s, &readable);
      select(session.s + 1, &readable, nullptr, nullptr, &wait);
      const int result = readnatpmpresponseorretry(&session, &reply);
      if (result != NATPMP_TRYAGAIN) return result;
    }
    return NATPMP_TRYAGAIN;
  }

  std::uint16_t publicPort_ = 0;
};

}  // namespace

std::unique_ptr<RouterWay> makeRouterWay(MappingWay way) {
  if (way == MappingWay::Upnp) return std::make_unique<UpnpWay>();
  return std::make_unique<NatPmpWay>();
}

}  // namespace ironfury::net

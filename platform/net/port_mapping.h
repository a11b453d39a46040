// Asking the home router to forward the served port: which ways to try, when to renew, what the
// host says; and the mapper that does it in the background for the life of the game.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ironfury::net {

enum class MappingWay { Upnp, NatPmp, Pcp };

const char* wayName(MappingWay way);

struct MappingRequest {
  std::uint16_t port = 0;     // the UDP port served, asked for outside too
  std::string lanAddress;     // this machine's address towards the router
  std::string gateway;        // the default route's router; empty when there is none
};

// What one way came to.
struct MappingOutcome {
  MappingWay way = MappingWay::Upnp;
  bool mapped = false;
  std::string publicAddress;         // as the router reports it; empty when it did not say
  std::uint16_t publicPort = 0;
  std::uint32_t leaseSeconds = 0;    // 0: held until removed
  std::string why;                   // when not mapped
};

// What the host's lines name: the program and how a guest gives the code.
struct JoinHint {
  std::string program;
  std::string code;
};

// In the order tried; none when turned off or when there is no router to ask.
std::vector<MappingWay> waysToTry(bool enabled, const MappingRequest& request);

// When to renew a mapping granted for `leaseSeconds`; nothing for one held until removed.
std::optional<std::chrono::seconds> renewAfter(std::uint32_t leaseSeconds);

// False for the private, shared (carrier-grade NAT), loopback, link-local and reserved ranges.
bool isPublicAddress(std::string_view dotted);

// The lines once every way tried has answered: which worked, the address and the command to
// join with it; or one line saying what to forward by hand.
std::string settledLines(const std::vector<MappingOutcome>& outcomes, const MappingRequest& request,
                         const JoinHint& hint);
// The line at the end, once the mapping is removed (or could not be).
std::string removedLine(const MappingOutcome& outcome, bool removed, const JoinHint& hint);
// The line when a renewal failed.
std::string renewFailedLine(const MappingOutcome& outcome, const JoinHint& hint);

// One way of asking a router, a thin shell over its library. Each call returns within its own
// short deadline, and sooner once `stopping` turns true.
class RouterWay {
 public:
  virtual ~RouterWay() = default;
  virtual MappingWay way() const = 0;
  virtual MappingOutcome map(const MappingRequest& request, const std::function<bool()>& stopping) = 0;
  virtual MappingOutcome renew(const MappingRequest& request, const std::function<bool()>& stopping) = 0;
  virtual bool remove(const MappingRequest& request) = 0;
};

// The real ways: UPnP IGD, NAT-PMP, PCP.
std::unique_ptr<RouterWay> makeRouterWay(MappingWay way);

// Tries the ways in turn on a thread of its own, so the host starts at once; keeps the first
// mapping granted renewed; removes it when destroyed. `say` is called with each line, from that
// thread.
class PortMapper {
 public:
  PortMapper(MappingRequest request, std::vector<std::unique_ptr<RouterWay>> ways, JoinHint hint,
             std::function<void(const std::string&)> say);
  ~PortMapper();
  PortMapper(const PortMapper&) = delete;
  PortMapper& operator=(const PortMapper&) = delete;

 private:
  void run(std::stop_token stop);

  MappingRequest request_;
  std::vector<std::unique_ptr<RouterWay>> ways_;
  JoinHint hint_;
  std::function<void(const std::string&)> say_;
  std::jthread thread_;  // last: it starts once everything it reads is set
};

}  // namespace ironfury::net

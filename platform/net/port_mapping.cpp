// The decisions and lines of port mapping, and the mapper's thread.
#include "platform/net/port_mapping.h"

#include <arpa/inet.h>

#include <condition_variable>
#include <mutex>

#include "platform/net/command_line.h"

namespace ironfury::net {

namespace {

// Tries the router ways one after another on a background thread, keeps the first mapping granted
// alive by renewing it, and takes it back when the mapper is destroyed. The free functions only
// decide and word things; run feeds them the outcomes and passes their lines to say_. The
// destructor's stop request is what ends the waiting in run, and only then is the mapping removed.
constexpr std::uint32_t kShortestRenewalSeconds = 10;
constexpr auto kRetryAfterFailedRenewal = std::chrono::seconds(60);

// `first` is in host byte order with the bits past the prefix zero, or the masked comparison in
// isPublicAddress could not match it.
struct AddressBlock {
  std::uint32_t first;
  int prefixBits;
};

// Where a router's outside address shows that another NAT stands before the internet, or that
// it is no address at all.
constexpr AddressBlock kNotPublic[] = {
    {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
    {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0586300, 24}, {0xC0A80000, 16},
    {0xC6120000, 15}, {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
};

std::string portText(std::uint16_t port) { return "UDP port " + std::to_string(port); }

}  // namespace

const char* wayName(MappingWay way) {
  switch (way) {
    case MappingWay::Upnp:
      return "UPnP";
    case MappingWay::NatPmp:
      return "NAT-PMP";
    case MappingWay::Pcp:
      return "PCP";
  }
  return "?";
}

std::vector<MappingWay> waysToTry(bool enabled, const MappingRequest& request) {
  if (!enabled || request.gateway.empty() || request.port == 0) return {};
  // NAT-PMP before its successor: a PCP router answers a NAT-PMP request at once with the version it speaks.
  return {MappingWay::Upnp, MappingWay::NatPmp, MappingWay::Pcp};
}

// A lease of 3600 s is renewed after 1800 s, one of 15 s after 7 s, and one of 1 s after 1 s,
// because half of it would round down to no wait at all.
std::optional<std::chrono::seconds> renewAfter(std::uint32_t leaseSeconds) {
  if (leaseSeconds == 0) return std::nullopt;
  // Half the lease leaves time for a second try; a very short lease is renewed at its half all the same.
  const std::uint32_t half = std::max<std::uint32_t>(leaseSeconds / 2, 1);
  if (leaseSeconds < 2 * kShortestRenewalSeconds) return std::chrono::seconds(half);
  return std::chrono::seconds(std::max(half, kShortestRenewalSeconds));
}

bool isPublicAddress(std::string_view dotted) {
  in_addr a{};
  // Text that is not a dotted quad counts as not public. The copy gives inet_pton the terminating
  // zero a string_view may lack.
  if (inet_pton(AF_INET, std::string(dotted).c_str(), &a) != 1) return false;
  const std::uint32_t host = ntohl(a.s_addr);
  for (const AddressBlock& b : kNotPublic) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - b.prefixBits);
    if ((host & mask) == b.first) return false;
  }
  return true;
}

// The first granted outcome decides the text, and ways that failed before it go unmentioned. The
// reasons are listed only when none was granted.
std::string settledLines(const std::vector<MappingOutcome>& outcomes, const MappingRequest& request,
                         const JoinHint& hint) {
  const std::string who = hint.program + ": ";
  for (const MappingOutcome& o : outcomes) {
    if (!o.mapped) continue;
    const std::string granted = who + "the router forwards " + portText(o.publicPort) + " here (" + wayName(o.way) + ")";
    // What a router calls its address is shown only as a dotted quad: no other text from the LAN reaches the terminal.
    in_addr parsed{};
    // 0.0.0.0 is how an unconnected gateway answers.
    if (inet_pton(AF_INET, o.publicAddress.c_str(), &parsed) != 1 || parsed.s_addr == 0) {
      // An empty address does not parse either, so a router that kept silent about it ends here
      // too.
      return granted + " but did not say its public address: the second player joins with that address and port " +
             std::to_string(o.publicPort);
    }
    if (!isPublicAddress(o.publicAddress)) {
      return granted + ", but its own address " + o.publicAddress +
             " is not a public one: another router or the provider's carrier-grade NAT stands before the internet; "
             "forward the port there too, or play over a VPN";
    }
    return granted + "; its public address is " + o.publicAddress +
           ". Over the internet the second player types:\n  " +
           joinCommandText(hint.program, o.publicAddress, o.publicPort, hint.code);
  }
  std::string tried;
  for (const MappingOutcome& o : outcomes) tried += std::string(tried.empty() ? "" : "; ") + wayName(o.way) + ": " + o.why;
  return who + "the router did not forward the port (" + tried + "); to play over the internet, forward " +
         portText(request.port) + " to " + request.lanAddress + " on the router by hand";
}

std::string removedLine(const MappingOutcome& outcome, bool removed, const JoinHint& hint) {
  const std::string port = portText(outcome.publicPort);
  if (removed) return hint.program + ": the router no longer forwards " + port + " (" + wayName(outcome.way) + ")";
  // A lease of 0 does not run out, so only then is the host told to remove the forwarding by hand.
  const std::string lapse = outcome.leaseSeconds
                                ? "it lapses by itself within " + std::to_string(outcome.leaseSeconds) + " s"
                                : "remove it on the router by hand";
  return hint.program + ": the router did not take back the forwarding of " + port + " (" + wayName(outcome.way) +
         "); " + lapse;
}

// The outcome must pair the port still held with the reason of the new failure; run puts the two
// together.
std::string renewFailedLine(const MappingOutcome& outcome, const JoinHint& hint) {
  return hint.program + ": the router would not renew the forwarding of " + portText(outcome.publicPort) + " (" +
         wayName(outcome.way) + ": " + outcome.why + "); trying again in " +
         std::to_string(kRetryAfterFailedRenewal.count()) + " s";
}

PortMapper::PortMapper(MappingRequest request, std::vector<std::unique_ptr<RouterWay>> ways, JoinHint hint,
                       std::function<void(const std::string&)> say)
    : request_(std::move(request)),
      ways_(std::move(ways)),
      hint_(std::move(hint)),
      say_(std::move(say)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

// The join waits for the removal as well, so destruction can take as long as the router way's
// remove.
PortMapper::~PortMapper() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void PortMapper::run(std::stop_token stop) {
  const std::function<bool()> stopping = [&stop] { return stop.stop_requested(); };
  std::vector<MappingOutcome> outcomes;
  RouterWay* held = nullptr;
  for (const std::unique_ptr<RouterWay>& way : ways_) {
    if (stopping()) break;
    outcomes.push_back(way->map(request_, stopping));
    if (outcomes.back().mapped) {
      held = way.get();
      break;
    }
  }
  // A game that ended before the router answered hears nothing of it, but a mapping made meanwhile goes.
  if (!stopping() && !outcomes.empty()) say_(settledLines(outcomes, request_, hint_));
  // With nothing granted the thread ends here. `held` is set only after an outcome was pushed, so
  // back() below has an element.
  if (!held) return;
  MappingOutcome current = outcomes.back();
  // The mutex protects no data: the condition variable needs a lock to wait with, and nobody
  // notifies it. Only the stop token or the timeout ends a wait.
  std::mutex mutex;
  std::condition_variable_any never;
  std::optional<std::chrono::seconds> wait = renewAfter(current.leaseSeconds);
  while (!stopping()) {
    std::unique_lock lock(mutex);
    const auto forever = [] { return false; };
    if (wait) {
      never.wait_for(lock, stop, *wait, forever);
    } else {
      never.wait(lock, stop, forever);
    }
    if (stopping()) break;
    MappingOutcome renewed = held->renew(request_, stopping);
    if (renewed.mapped) {
      // Taken over whole, so a port or lease the router changed is used for the next wait and the
      // closing line.
      current = renewed;
      wait = renewAfter(current.leaseSeconds);
    } else if (!stopping()) {
      // A failed outcome carries no port, so the line is built from the mapping still held.
      // `current` stays as it was, and that mapping is still removed at the end.
      MappingOutcome failed = current;
      failed.why = renewed.why;
      say_(renewFailedLine(failed, hint_));
      wait = kRetryAfterFailedRenewal;
    }
  }
  // Reached only after a stop request. It also covers a mapping granted just as the game ended,
  // for which settledLines was never said.
  say_(removedLine(current, held->remove(request_), hint_));
}

}  // namespace ironfury::net

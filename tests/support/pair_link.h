// Test support: the two ends of a match link over a local socket pair, each end's datagrams
// read on a thread of its own that calls the arrival callback, as a real transport does. The
// ends may live in one process or in two, one on each side of a fork.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/match_link.h"

namespace ironfury::testing {

class PairLink : public net::MatchLink {
 public:
  // Two connected descriptors; each end owns one.
  static std::pair<int, int> makeDescriptors();

  explicit PairLink(int descriptor);
  ~PairLink() override;
  PairLink(const PairLink&) = delete;
  PairLink& operator=(const PairLink&) = delete;

  void send(std::span<const std::uint8_t> datagram) override;
  bool receive(std::vector<std::uint8_t>& datagram) override;
  void onArrival(std::function<void()> arrived) override;
  // Datagrams that arrived so far.
  std::size_t arrivals() const { return arrivals_.load(); }

 private:
  void readLoop();

  int fd_;
  int stopFd_;
  std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> arrived_;
  std::function<void()> onArrival_;
  std::atomic<std::size_t> arrivals_{0};
  std::thread reader_;
};

}  // namespace ironfury::testing

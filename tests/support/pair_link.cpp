// Test support: a match link over a local socket pair.
#include "tests/support/pair_link.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ironfury::testing {

std::pair<int, int> PairLink::makeDescriptors() {
  int fds[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("no socket pair");
  return {fds[0], fds[1]};
}

PairLink::PairLink(int descriptor) : fd_(descriptor), stopFd_(eventfd(0, EFD_CLOEXEC)) {
  reader_ = std::thread([this] { readLoop(); });
}

PairLink::~PairLink() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
  reader_.join();
  close(stopFd_);
  close(fd_);
}

void PairLink::readLoop() {
  std::vector<std::uint8_t> buffer(net::kMaxMatchBytes);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got <= 0) {
      if (got == 0 || (fds[0].revents & (POLLHUP | POLLERR)) != 0) return;  // the other end went
      continue;
    }
    ++arrivals_;
    // Called under the lock: once onArrival() replaces it, the old callback runs no more.
    const std::lock_guard lock(mutex_);
    arrived_.emplace_back(buffer.begin(), buffer.begin() + got);
    if (onArrival_) onArrival_();
  }
}

void PairLink::send(std::span<const std::uint8_t> datagram) {
  // A full socket drops it, as a network may.
  [[maybe_unused]] const ssize_t sent = ::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

bool PairLink::receive(std::vector<std::uint8_t>& datagram) {
  const std::lock_guard lock(mutex_);
  if (arrived_.empty()) return false;
  datagram = std::move(arrived_.front());
  arrived_.pop_front();
  return true;
}

void PairLink::onArrival(std::function<void()> arrived) {
  const std::lock_guard lock(mutex_);
  onArrival_ = std::move(arrived);
}

}  // namespace ironfury::testing

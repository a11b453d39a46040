// The state hash and the comparison of both sides' checks.
#include "platform/lockstep/desync_check.h"

#include <cstdio>

namespace ironfury::lockstep {

namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;
// Hashes arriving this far ahead of ours are a broken peer's, not worth keeping.
constexpr std::uint32_t kMostEarlyChecks = 64;

std::string desyncLine(Time at, std::uint64_t mine, std::uint64_t theirs) {
  char line[160];
  std::snprintf(line, sizeof line, "the games went apart at game time %.6f s: this machine %016llx, the other %016llx",
                toSeconds(at), static_cast<unsigned long long>(mine), static_cast<unsigned long long>(theirs));
  return line;
}

}  // namespace

// A whole word a step: it runs at every poll, where a byte at a time would cost the game a tenth.
void StateHash::add(std::uint64_t value) {
  hash_ = (hash_ ^ value) * kFnvPrime;
  hash_ ^= hash_ >> 29;
}

void StateHash::addBytes(const std::uint8_t* bytes, std::size_t size) {
  // Eight bytes a step: a late watcher takes a check of the whole picture every game second.
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= size; i += sizeof(std::uint64_t)) {
    // Little-endian on every machine, so all hash alike (one load where the machine is so).
    std::uint64_t word = 0;
    for (std::size_t b = 0; b < sizeof word; ++b) word |= std::uint64_t{bytes[i + b]} << (8 * b);
    add(word);
  }
  for (; i < size; ++i) {
    hash_ ^= bytes[i];
    hash_ *= kFnvPrime;
  }
}

void StateHash::addSound(const TimelineEntry& e) {
  add(static_cast<std::uint64_t>(e.startPeriod));
  add(static_cast<std::uint64_t>(e.end));
  add((std::uint64_t{e.divisor} << 17) | (std::uint64_t{e.periods} << 1) | (e.counted ? 1 : 0));
}

Desync::Desync(Time at, std::uint64_t mine, std::uint64_t theirs)
    : std::runtime_error(desyncLine(at, mine, theirs)), agreedTime(at), mine(mine), theirs(theirs) {}

void DesyncCheck::atYield(Time now, const Screen& picture) {
  while (now >= static_cast<Time>(mine_.size() + 1) * interval_) {
    StateHash h = sound_;
    h.add(path_.value());
    h.add(static_cast<std::uint64_t>(now));
    h.addBytes(picture.data(), picture.size());
    mine_.push_back(h.value());
    const auto n = static_cast<std::uint32_t>(mine_.size() - 1);
    if (const auto early = early_.find(n); early != early_.end()) {
      const std::uint64_t theirs = early->second;
      early_.erase(early);
      compare(n, theirs);
    }
  }
}

void DesyncCheck::theirs(std::uint32_t first, const std::vector<std::uint64_t>& hashes) {
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    const std::uint32_t n = first + static_cast<std::uint32_t>(i);
    if (n < comparedThrough_) continue;
    if (n < mine_.size()) {
      compare(n, hashes[i]);
    } else if (n < mine_.size() + kMostEarlyChecks) {
      early_.emplace(n, hashes[i]);
    }
  }
}

void DesyncCheck::compare(std::uint32_t n, std::uint64_t theirs) {
  if (n < comparedThrough_) return;
  const std::uint64_t mine = mine_[n];
  if (mine != theirs) throw Desync(static_cast<Time>(n + 1) * interval_, mine, theirs);
  ++agreed_;
  comparedThrough_ = n + 1;
}

}  // namespace ironfury::lockstep

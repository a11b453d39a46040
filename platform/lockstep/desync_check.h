// The desync check: each machine hashes its picture and sound at agreed game times, and the
// hashes of both must agree.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/screen.h"
#include "display/sound.h"
#include "display/time.h"

namespace ironfury::lockstep {

// 64-bit FNV-1a a word at a time, over values and over bytes eight at a time.
class StateHash {
 public:
  void add(std::uint64_t value);
  void addBytes(const std::uint8_t* bytes, std::size_t size);
  void addSound(const TimelineEntry& entry);
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

// Thrown where the two machines' states differ: the match cannot go on.
class Desync : public std::runtime_error {
 public:
  Desync(Time agreedTime, std::uint64_t mine, std::uint64_t theirs);
  Time agreedTime;
  std::uint64_t mine, theirs;
};

// Check n is taken at the first yield point at or after n x interval (n from 1), over the
// picture, every sound record taken so far and the path of the game clock: the time of every
// yield point and what every poll returned. So a key taken a poll late is caught even where the
// pictures come together again.
class DesyncCheck {
 public:
  explicit DesyncCheck(Time interval) : interval_(interval) {}

  // Told with each record the sound output takes.
  void soundTaken(const TimelineEntry& entry) { sound_.addSound(entry); }
  // Told at every yield point, and after every poll whether it returned a key.
  void yielded(Time now) { path_.add(static_cast<std::uint64_t>(now)); }
  void polled(bool gotKey) { path_.add(gotKey ? 1 : 0); }
  // At a yield point: takes every check now due. Throws Desync on a mismatch.
  void atYield(Time now, const Screen& picture);
  // The other side's hashes, numbered from `first`. Throws Desync on a mismatch.
  void theirs(std::uint32_t first, const std::vector<std::uint64_t>& hashes);

  const std::vector<std::uint64_t>& mine() const { return mine_; }
  // How many checks both sides took and found equal.
  std::size_t agreed() const { return agreed_; }

 private:
  void compare(std::uint32_t n, std::uint64_t theirs);

  Time interval_;
  StateHash sound_;
  StateHash path_;
  std::vector<std::uint64_t> mine_;
  std::map<std::uint32_t, std::uint64_t> early_;  // theirs before mine was taken
  std::uint32_t comparedThrough_ = 0;             // checks below this were compared
  std::size_t agreed_ = 0;
};

}  // namespace ironfury::lockstep

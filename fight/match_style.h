// The look and rules of one edition's match: a constant record chosen by the program entry.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "fight/fighter.h"

namespace ironfury {

class Display;
struct MatchStyle;

enum class MatchAction { Punch, HighPunch, Kick, LowKick, StepLeft, StepRight, Leave };

// One entry of the match's key table, tested in order by exact text.
struct MatchKey {
  std::string_view key;
  int player = 1;  // 1 or 2; 0 for a key of neither
  MatchAction action = MatchAction::Leave;
};

// Every field defaults to nothing: each edition's record states all of them.
struct MatchStyle {
  float startingHealth = 0;
  std::optional<int> fighterColour;  // both fighters' colour; none: the players' settings
  int eraseColour = 0;
  bool topBarAndSky = false;
  std::span<const MatchKey> keys;
  void (*drawHealthBars)(Display&, const Fighter& fighter1, const Fighter& fighter2) = nullptr;
  // The result sequence for the loser (fighter 1 or 2).
  void (*showResult)(Display&, const Fighter& loser, int loserNumber, int delayCount, const MatchStyle&) = nullptr;
  std::array<std::string_view, 2> resultTexts;  // by loser
};

}  // namespace ironfury

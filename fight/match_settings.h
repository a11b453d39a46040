// What a match reads of the players' settings: a read-only record the flow builds at each start.
#pragma once

namespace ironfury {

struct MatchSettings {
  int delayCount = 0;    // busy-wait count of the moves' holds and the result's waits
  int soundFlag = 0;     // 1: the hit tones sound
  int player1Color = 1;  // copied into fighter 1's color
  int player2Color = 1;  // copied into fighter 2's color
};

}  // namespace ironfury

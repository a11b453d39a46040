// The health bars' colours and scale, shared by both editions' bar routines.
#pragma once

#include "fight/fighter.h"

namespace ironfury {

class Display;

inline constexpr int kBarColour = 14;   // the health left
inline constexpr int kLostColour = 4;   // the health lost
inline constexpr float kPixelsPerPoint = 5;
// The health a framed bar shows full, and a four-move match's starting health.
inline constexpr float kFullHealth = 50;

// The framed bars in the top bar.
void drawHealthBars(Display& display, const Fighter& fighter1, const Fighter& fighter2);

}  // namespace ironfury

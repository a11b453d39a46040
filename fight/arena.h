// The arena backdrop and its sky colour, which erases every figure drawn on it.
#pragma once

namespace ironfury {

class Display;

// Light cyan. The menu never offers it as a fighter's colour.
inline constexpr int kSkyColour = 11;

// The ground always, the top bar and the sky when asked.
void drawArena(Display& display, bool topBarAndSky);

}  // namespace ironfury

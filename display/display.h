// The machine the game runs on: screen and primitives, text, sound, keyboard and busy wait.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "display/draw_memo.h"
#include "display/host.h"
#include "display/keyboard.h"
#include "display/music.h"
#include "display/screen.h"
#include "display/sound.h"

namespace ironfury {

// Colour arguments: a colour number 0-15 (above 15 draws as 15), or these.
inline constexpr int kCurrentColour = -1;
inline constexpr int kSameAsFill = -2;  // flood-fill border

inline constexpr int kTextRows = 25;
inline constexpr int kTextColumns = 80;
inline constexpr int kTextWindowRows = 24;  // rows 1-24 scroll; row 25 stays
inline constexpr int kCellSize = 8;

// One Display is made by the program entry (or a test) and passed by
// reference to every screen. Coordinates may carry fractions and are
// rounded to the nearest pixel, ties to even. Operations given an argument
// outside their range throw IllegalFunctionCall.
class Display {
 public:
  explicit Display(Host& host);
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Graphics screen and primitives.
  void setGraphicsMode();
  void clearScreen();
  void drawLine(float x1, float y1, float x2, float y2, int colour);
  void drawBox(float x1, float y1, float x2, float y2, int colour);
  void fillBox(float x1, float y1, float x2, float y2, int colour);
  void drawCircle(float cx, float cy, float radius, int colour);
  void floodFill(float x, float y, int fill, int border = kSameAsFill);

  // Text cells.
  void placeCursor(int row, int column);
  void setTextColour(int colour);
  void printText(std::string_view text, bool endOfLine);
  void printNumber(long number);

  // Tones and music strings.
  void playTone(float hertz, float ticks);
  void playMusic(std::string_view text);

  // Keyboard and busy wait; both are yield points.
  KeyText pollKey();
  void busyWait(float count);

  // Ends the run: stops the sound output and gives the host its last word.
  void endProgram();

  // For hosts, tools and tests.
  const Screen& screen() const { return screen_; }
  int pixel(int x, int y) const { return screen_[static_cast<std::size_t>(y * kScreenWidth + x)]; }
  int currentColour() const { return currentColour_; }
  bool graphicsMode() const { return graphicsMode_; }
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  const MusicState& music() const { return music_; }
  KeyBuffer& keys() { return keys_; }
  SoundOutput& sound() { return sound_; }
  Host& host() { return host_; }
  Frame frame() const { return {screen_, version_}; }
  // Plays everything queued to its end (tools only: the game never waits so).
  void drainSound();

 private:
  int resolveColour(int colour) const;
  void setPixel(long x, long y, std::uint8_t colour);
  void horizontalRun(long x1, long x2, long y, std::uint8_t colour);
  void rasterLine(long x1, long y1, long x2, long y2, std::uint8_t colour);
  void drawLineNow(float x1, float y1, float x2, float y2, std::uint8_t colour);
  void fillBoxNow(float x1, float y1, float x2, float y2, std::uint8_t colour);
  void drawCircleNow(float cx, float cy, float radius, std::uint8_t colour);
  void drawGlyph(unsigned char c);
  void endLine();
  void queueRecords(const SoundRecord* records, std::size_t count);
  template <typename ReadyAt>
  void waitForSound(ReadyAt&& readyAt);
  void waitForForeground();
  void waitUntil(Time deadline);
  void touch() { ++version_; }
  // Draws unless the same call is known to set no pixel a new colour on this screen.
  template <typename Draw>
  void drawRemembered(const DrawCall& call, Draw&& draw);

  Host& host_;
  Screen screen_{};
  std::uint64_t version_ = 0;
  DrawMemo memo_{};
  std::uint64_t epoch_ = 0;               // moves on whenever the screen's content may have changed
  std::uint64_t quietVersion_ = ~0ull;    // the version after the last remembered call
  bool changed_ = false;                  // a pixel took a new colour
  int currentColour_ = 15;
  bool graphicsMode_ = false;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  MusicState music_{};
  SoundOutput sound_{};
  KeyBuffer keys_{};
  // A run still to fill: where it starts, how far right its row is known to hold no border
  // (exclusive), and the run that found it, whose stretch of its own row needs no second look.
  struct FillSeed {
    std::int16_t row = 0, x = 0, clearTo = 0;
    std::int16_t fromRow = -1, fromLeft = 0, fromRight = -1;
  };
  std::vector<FillSeed> fillWork_{};
};

}  // namespace ironfury

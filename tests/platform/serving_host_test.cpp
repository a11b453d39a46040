// The serving host around the headless one: what the game draws, plays and is typed reaches across.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>

#include "display/display.h"
#include "editions/editions.h"
#include "platform/headless/headless_host.h"
#include "platform/net/net_guest.h"
#include "platform/net/net_server.h"
#include "platform/net/serving_host.h"

namespace ironfury::net {
namespace {

constexpr const char* kDigits = "11223344";
constexpr auto kPatience = std::chrono::seconds(10);  // a bound on loopback traffic, never a measure
constexpr Time kLongRun = 3600 * kTimeUnitsPerSecond;

class Serving : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerConfig config;
    config.port = 0;
    config.playCode = kDigits;
    config.watchCode = "55667788";
    std::string error;
    server = NetServer::start(config, error);
    ASSERT_TRUE(server) << error;
    guest = NetGuest::connect({"127.0.0.1", server->port(), kDigits, Role::Player, EditionId::English, kProtocolVersion, {}}, error);
    ASSERT_TRUE(guest) << error;
  }

  bool guestSees(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done() && std::chrono::steady_clock::now() < until) {
      bool changed = false;
      if (guest->service(1, picture, changed, sound, 0) != GuestStatus::Running) return false;
    }
    return done();
  }

  std::unique_ptr<NetServer> server;
  std::unique_ptr<NetGuest> guest;
  HeadlessHost inner{{}, kLongRun};
  Screen picture{};
  GuestSound sound;
};

TEST_F(Serving, ThePictureAWaitHoldsReachesTheGuest) {
  ServingHost host(inner, *server);
  Display display(host);
  display.setGraphicsMode();
  display.fillBox(100, 50, 119, 59, 12);
  display.busyWait(5000);  // 20 ms: one send is due within it
  EXPECT_TRUE(guestSees([&] { return picture == display.screen(); }));
  display.drawLine(0, 0, 639, 199, 14);
  display.busyWait(5000);
  EXPECT_TRUE(guestSees([&] { return picture == display.screen(); }));
  EXPECT_EQ(picture[199 * kScreenWidth + 639], 14);
}

// A change drawn within a send period of the last one goes out inside the wait that holds it,
// with no yield point after the wait to carry it.
TEST_F(Serving, AChangeTooSoonForASendGoesOutWithinTheWait) {
  ServingHost host(inner, *server);
  Display display(host);
  display.setGraphicsMode();
  display.fillBox(100, 50, 119, 59, 12);
  display.busyWait(250);  // 1 ms: the first picture goes out at its start
  display.fillBox(300, 150, 319, 159, 10);
  display.busyWait(25000);  // 100 ms, the next send due 1/60 s after the first
  EXPECT_TRUE(guestSees([&] { return picture == display.screen(); }));
}

TEST_F(Serving, RecordsAsTheOutputTakesThemAndASilencingReachTheGuest) {
  ServingHost host(inner, *server);
  Display display(host);
  display.playTone(440, 18);  // about a second
  display.busyWait(25000);     // 100 ms into it
  display.playTone(440, 0);    // silenced
  display.busyWait(5000);
  std::vector<TimelineEntry> heard;
  ASSERT_TRUE(guestSees([&] {
    sound.timelineSince(0, 0, heard);
    return !heard.empty() && heard[0].end < (heard[0].startPeriod + heard[0].periods) * kTimeUnitsPerSoundPeriod;
  }));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].divisor, 1193180 / 440);
  // Taken at boundary 0 of the virtual clock and cut by the flush exactly 100 ms later.
  EXPECT_EQ(heard[0].end - heard[0].startPeriod * kTimeUnitsPerSoundPeriod, 100 * kTimeUnitsPerMillisecond);
}

// A headless host whose long waits take as long as the guest needs to see what it is waiting for:
// what a wait holds must reach the guest during the wait, as in real time, not after it.
struct WatchedWaits : HeadlessHost {
  using HeadlessHost::HeadlessHost;
  void waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) override {
    if (deadline - now() >= longWait && duringLongWait) std::exchange(duringLongWait, nullptr)();
    HeadlessHost::waitUntil(deadline, keys, frame);
  }
  Time longWait = kTimeUnitsPerSecond;
  std::function<void()> duringLongWait;  // called once, in the first wait as long
};

// In play the last records of a screen are often followed by no silencing at all (a jingle that
// ends, then a long rest): they go out on their own, each as the output takes it.
TEST_F(Serving, RecordsWithNoSilencingAfterThemReachTheGuestWholeDuringTheRest) {
  WatchedWaits window{{}, kLongRun};
  ServingHost host(window, *server);
  Display display(host);
  std::vector<TimelineEntry> heard;
  bool heardDuringRest = false;
  window.duringLongWait = [&] {
    heardDuringRest = heardDuringRest || guestSees([&] {
      sound.timelineSince(0, 0, heard);
      return heard.size() >= 2;
    });
  };
  display.playTone(440, 2);
  display.playTone(660, 3);  // returns as the first ends: the output takes it during the rest
  display.busyWait(2500000);  // 10 s; then the game yields no more
  EXPECT_TRUE(heardDuringRest) << heard.size() << " records heard";
  ASSERT_TRUE(guestSees([&] {
    sound.timelineSince(0, 0, heard);
    return heard.size() >= 2;
  })) << heard.size() << " records heard";
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].divisor, 1193180 / 440);
  EXPECT_EQ(heard[1].divisor, 1193180 / 660);
  EXPECT_EQ(heard[1].startPeriod, heard[0].startPeriod + heard[0].periods);
  for (const TimelineEntry& e : heard) {
    EXPECT_EQ(e.end, (e.startPeriod + e.periods) * kTimeUnitsPerSoundPeriod) << "cut short";
  }
}

// A second drawing within a send period of the first, then a long wait: the wait's picture goes
// out once the period is over, not when the wait ends.
TEST_F(Serving, ASecondDrawingWithinASendPeriodThenALongWaitReachesTheGuestDuringTheWait) {
  WatchedWaits window{{}, kLongRun};
  ServingHost host(window, *server);
  Display display(host);
  bool seenDuringWait = false;
  window.duringLongWait = [&] {
    seenDuringWait = seenDuringWait || guestSees([&] { return picture == display.screen(); });
  };
  display.setGraphicsMode();
  display.fillBox(100, 50, 119, 59, 12);
  display.busyWait(250);  // 1 ms: the first picture goes out
  ASSERT_TRUE(guestSees([&] { return picture == display.screen(); }));
  display.fillBox(300, 100, 339, 119, 14);
  display.busyWait(2500000);  // 10 s; then the game yields no more
  EXPECT_TRUE(seenDuringWait);
  EXPECT_TRUE(guestSees([&] { return picture == display.screen(); }));
  EXPECT_EQ(picture[110 * kScreenWidth + 320], 14);
}

// The match erases a figure, polls, then draws it anew: a guest never sees the picture between.
TEST_F(Serving, APictureALonePollSeesBetweenErasingAndDrawingNeverReachesTheGuest) {
  WatchedWaits window{{}, kLongRun};
  ServingHost host(window, *server);
  Display display(host);
  display.setGraphicsMode();
  display.fillBox(100, 50, 119, 59, 12);
  display.busyWait(5000);  // 20 ms: it goes out, and a send is due again
  ASSERT_TRUE(guestSees([&] { return picture == display.screen(); }));
  display.fillBox(100, 50, 119, 59, 0);  // erased
  const Screen erased = display.screen();
  display.pollKey();
  display.fillBox(104, 50, 123, 59, 12);  // drawn a step on
  bool sawErased = false;
  window.longWait = 0;  // the first wait at all: a picture sent by the poll would be waiting there
  window.duringLongWait = [&] {
    guestSees([&] {
      sawErased = sawErased || picture == erased;
      return picture == display.screen();
    });
  };
  display.busyWait(2500000);
  EXPECT_FALSE(sawErased);
  EXPECT_TRUE(guestSees([&] { return picture == display.screen(); }));
}

// Fighter 1's keys are the host's player's in a match; elsewhere any key a guest types counts (a
// guest skips the title with "a" or "x" like anyone).
TEST_F(Serving, TheGuestsKeysAreTypedAtTheNextYieldPointWithoutFighterOnesInAMatch) {
  const struct {
    ScreenKind screen;
    std::vector<KeyText> typed;
  } cases[] = {
      {ScreenKind::AnyKey, {"q", "8", "a", "2"}},
      {ScreenKind::Menu, {"q", "8", "a", "2"}},
      {ScreenKind::Match, {"8", "2"}},
      {ScreenKind::AnyKey, {"q", "8", "a", "2"}},  // the match over, they count again
  };
  ServingHost host(inner, *server, {"q", "a"});
  // The editions' own: each moves and strikes fighter 1 and nothing else.
  EXPECT_EQ(fighterOneKeys(kEnglishMatch), (std::set<KeyText>{"a", "q", "s", "w", "x", "z"}));
  EXPECT_EQ(fighterOneKeys(kItalianMatch), (std::set<KeyText>{"a", "q", "s", "w"}));
  Display display(host);
  for (const auto& c : cases) {
    host.screenStarts(c.screen);
    guest->sendKeys({"q", "8", "a", "2"});
    std::vector<KeyText> got;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (got.size() < c.typed.size() && std::chrono::steady_clock::now() < until) {
      display.busyWait(250);
      if (KeyText k = display.pollKey(); !k.empty()) got.push_back(k);
    }
    // The keys of the next case come only after these: none of them is waiting still.
    display.busyWait(250);
    EXPECT_EQ(display.pollKey(), "");
    EXPECT_EQ(got, c.typed) << static_cast<int>(c.screen);
  }
}

// The window under a serving host must still learn each screen, or a pad on the hosting machine
// types an any-key screen's keys in the menu and in a match.
TEST_F(Serving, EachScreenThatStartsReachesTheWindowsHost) {
  struct ScreenRecorder : HeadlessHost {
    using HeadlessHost::HeadlessHost;
    void screenStarts(ScreenKind kind) override { seen.push_back(kind); }
    std::vector<ScreenKind> seen;
  };
  ScreenRecorder window{{}, kLongRun};
  ServingHost host(window, *server);
  const std::vector<ScreenKind> screens{ScreenKind::Menu, ScreenKind::Match, ScreenKind::AnyKey, ScreenKind::Menu};
  for (const ScreenKind kind : screens) host.screenStarts(kind);
  EXPECT_EQ(window.seen, screens);
}

}  // namespace
}  // namespace ironfury::net

// The pacing policy and the paced loop on a fake clock: a device whose pumps, presents and rests cost what the test says.
#include <gtest/gtest.h>

#include <vector>

#include "platform/pacing/paced_loop.h"
#include "platform/pacing/pacing_policy.h"

namespace ironfury {
namespace {

constexpr Time kUs = kTimeUnitsPerMicrosecond;
constexpr Time kMs = kTimeUnitsPerMillisecond;
constexpr Time kSpinStep = 10 * kUs;

// The paced loop on a device whose clock moves only by what things cost. Input arrives at
// scripted times; a rest ends early when it does.
class FakeDevice : public PacedDevice {
 public:
  FakeDevice(std::vector<Time> inputs, Time presentCost) : inputs_(std::move(inputs)), presentCost_(presentCost) {}

  Time now() override { return now_; }
  bool inputWaiting() override { return nextInput_ < inputs_.size() && inputs_[nextInput_] <= now_; }
  void takeInput(KeyBuffer& keys) override {
    while (inputWaiting()) {
      typedAt_.push_back(now_);
      keys.type("k");
      ++nextInput_;
    }
  }
  bool mustShow() const override { return mustShow_; }
  std::optional<Time> show(const Frame& frame, Time at) override {
    if (!mustShow_ && shownAny_ && frame.pixels == shown_) return std::nullopt;
    mustShow_ = false;
    now_ += presentCost_;
    shown_ = frame.pixels;
    shownAny_ = true;
    presentsAt_.push_back(at);
    return now_;
  }
  bool rest(Time /*from*/, Time until, bool idle) override {
    const Time began = now_;
    // Input ends one rest, as a readable descriptor does until the host reads it.
    const bool byKey = wokenFor_ < inputs_.size() && inputs_[wokenFor_] < until;
    const bool byOther = !byKey && !otherInputs_.empty() && otherInputs_.front() < until;
    const bool byInput = byKey || byOther;
    if (byKey) {
      now_ = std::max(now_, inputs_[wokenFor_++]);
    } else if (byOther) {
      now_ = std::max(now_, otherInputs_.front());
      otherInputs_.erase(otherInputs_.begin());
    } else {
      now_ = until + wakeLateness_;
    }
    if (idle) idleRests_.push_back(now_ - began);
    return byInput;
  }
  void spin(Time deadline) override { now_ = std::min(deadline, now_ + kSpinStep); }

  void advance(Time span) { now_ += span; }
  // Input that types no key (the window moved) arrives at `at`.
  void otherInputAt(Time at) { otherInputs_.push_back(at); }
  // The surface was remade: the picture must be shown again, due or not.
  void surfaceRemade() { mustShow_ = true; }
  void setWakeLateness(Time late) { wakeLateness_ = late; }
  const std::vector<Time>& keysTypedAt() const { return typedAt_; }
  const std::vector<Time>& presentsAt() const { return presentsAt_; }
  const std::vector<Time>& idleRests() const { return idleRests_; }

 private:
  std::vector<Time> inputs_;
  std::size_t nextInput_ = 0;
  std::size_t wokenFor_ = 0;
  std::vector<Time> otherInputs_;
  Time presentCost_ = 0;
  Time wakeLateness_ = 0;
  Time now_ = 0;
  Screen shown_{};
  bool shownAny_ = false;
  bool mustShow_ = false;
  std::vector<Time> typedAt_, presentsAt_, idleRests_;
};

// A game on the fake device: it draws, busy-waits and polls as the display does.
class FakeGame {
 public:
  explicit FakeGame(std::vector<Time> inputs = {}, Time presentCost = 0, PacingSettings settings = {})
      : device_(std::move(inputs), presentCost), loop_(device_, settings) {}

  // The game changes its picture (every pixel, so a compare always finds a change).
  void draw() {
    ++version_;
    ++content_;
    screen_.fill(static_cast<std::uint8_t>(content_ % 16));
  }
  // The game redraws what is already there.
  void redrawSame() { ++version_; }

  // A busy wait of `counts`; returns when it ended.
  Time busyWait(Time counts) {
    const Time deadline = device_.now() + counts * kBusyWaitCountDuration;
    loop_.waitUntil(deadline, keys_, {screen_, version_});
    return device_.now();
  }

  // A poll; returns whether a key was there.
  bool poll() {
    loop_.service(keys_, {screen_, version_});
    const bool got = !keys_.empty();
    if (got) keys_.take();
    device_.advance(kUs);
    loop_.polled(got);
    return got;
  }

  // Rests that no input ends wake this late from now on.
  void setWakeLateness(Time late) { device_.setWakeLateness(late); }
  FakeDevice& device() { return device_; }
  const PacingPolicy& policy() const { return loop_.policy(); }
  Time now() { return device_.now(); }
  const std::vector<Time>& keysTypedAt() const { return device_.keysTypedAt(); }
  const std::vector<Time>& presentsAt() const { return device_.presentsAt(); }
  const std::vector<Time>& idleRests() const { return device_.idleRests(); }

 private:
  FakeDevice device_;
  PacedLoop loop_;
  KeyBuffer keys_;
  Screen screen_{};
  std::uint64_t version_ = 0;
  int content_ = 0;
};

// Keys that arrive while the host rests reach the game's buffer the moment they arrive.
TEST(PacingPolicy, AKeyMidRestIsHandedOverAtOnce) {
  struct Case {
    const char* what;
    Time keyAt;
    bool idle;  // the game polls in a loop; else it sits in one long busy wait
  };
  const Case cases[] = {
      {"early in a long wait's rest", 300 * kUs, false},
      {"late in a long wait's rest", 95 * kMs + 7 * kUs, false},
      {"in the first idle rest", 2 * kMs + 300 * kUs, true},
      {"in a grown idle rest", 500 * kMs + 3 * kUs, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGame host({c.keyAt});
    if (c.idle) {
      while (!host.poll()) {
      }
    } else {
      host.busyWait(25'000);  // 100 ms
    }
    ASSERT_EQ(host.keysTypedAt().size(), 1u);
    EXPECT_EQ(host.keysTypedAt()[0], c.keyAt);
  }
}

// A key that waits when the game yields without resting is taken there, not at the next look the
// pump interval would take.
TEST(PacingPolicy, AKeyWaitingAtAYieldPointIsTakenThere) {
  const Time keyAt = 300 * kUs + 1;
  FakeGame host({keyAt});
  while (!host.poll()) {
  }
  ASSERT_EQ(host.keysTypedAt().size(), 1u);
  // Polls a microsecond apart, none resting yet: the first one after the key took it.
  EXPECT_EQ(host.keysTypedAt()[0], 301 * kUs);
  EXPECT_TRUE(host.idleRests().empty());
}

// A device whose surface was remade shows the picture at the next yield point, inside the
// refresh that would otherwise hold it back, and a picture redrawn the same waits again.
TEST(PacingPolicy, ARemadeSurfaceIsShownAtTheNextYieldPoint) {
  FakeGame host;
  host.draw();
  host.busyWait(250);  // 1 ms
  ASSERT_EQ(host.presentsAt().size(), 1u);
  host.device().surfaceRemade();
  const Time remadeAt = host.now();
  host.busyWait(250);
  ASSERT_EQ(host.presentsAt().size(), 2u);
  EXPECT_EQ(host.presentsAt()[1], remadeAt);
  host.redrawSame();
  host.draw();
  host.busyWait(250);
  EXPECT_EQ(host.presentsAt().size(), 2u) << "a changed picture within the refresh";
}

// A picture that changes fully before every wait, shown by presents that cost a lot: no wait
// ends late, and the pictures are still shown where they fit.
TEST(PacingPolicy, APresentNeverMakesAWaitLate) {
  struct Case {
    Time counts;
    Time presentCost;
  };
  const Case cases[] = {{100, 50 * kUs}, {1000, 2 * kMs}, {1000, 3800 * kUs}, {25'000, 2 * kMs}};
  const Time refresh = PacingSettings{}.refreshPeriod;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.counts << " counts, presents of " << c.presentCost / kUs << " us");
    FakeGame host({}, c.presentCost);
    for (int i = 0; i < 200; ++i) {
      host.draw();
      const Time start = host.now();
      ASSERT_EQ(host.busyWait(c.counts), start + c.counts * kBusyWaitCountDuration) << "wait " << i;
    }
    // A refresh apart, or a wait more where one did not fit.
    const std::vector<Time>& shown = host.presentsAt();
    ASSERT_GE(shown.size(), 2u);
    for (std::size_t i = 1; i < shown.size(); ++i) {
      EXPECT_GE(shown[i] - shown[i - 1], refresh) << "present " << i;
      EXPECT_LE(shown[i] - shown[i - 1], std::max(refresh, c.counts * kBusyWaitCountDuration) +
                                            c.counts * kBusyWaitCountDuration + c.presentCost)
          << "present " << i;
    }
  }
}

// One slow present does not keep the next ones out of short waits for long.
TEST(PacingPolicy, ASlowPresentIsForgottenWithinAFewRefreshes) {
  PacingPolicy policy;
  policy.presented(0, 5 * kMs, 1);
  const Time refresh = policy.settings().refreshPeriod;
  EXPECT_EQ(policy.presentCost(8 * refresh - 1), 5 * kMs);
  EXPECT_EQ(policy.presentCost(24 * refresh), 5 * kMs / 8);
  // A 0.4 ms wait has room for the next present once the estimate has fallen below its 0.25 ms.
  const auto fitsAt = [&](Time now) {
    return policy.compareDue(now, 2, YieldKind::Wait, now + 100 * kBusyWaitCountDuration);
  };
  EXPECT_FALSE(fitsAt(32 * refresh - 1));
  EXPECT_TRUE(fitsAt(40 * refresh));
  // A present that took little lowers the estimate by an eighth only.
  policy.presented(40 * refresh, 40 * refresh, 3);
  EXPECT_EQ(policy.presentCost(40 * refresh), (5 * kMs / 32) - (5 * kMs / 32) / 8);
}

// Rests that wake late make the spin longer, so the next waits end on time; once they wake on
// time again the spin shrinks back to the shortest.
TEST(PacingPolicy, TheSpinFollowsHowLateRestsWake) {
  struct Case {
    Time late;
    int lateWaits;  // waits that end late before the spin has grown
  };
  const PacingSettings settings;
  const Case cases[] = {{0, 0}, {100 * kUs, 0}, {400 * kUs, 1}, {1500 * kUs, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rests wake " << c.late / kUs << " us late");
    FakeGame host;
    host.setWakeLateness(c.late);
    int late = 0;
    for (int i = 0; i < 50; ++i) {
      const Time start = host.now();
      if (host.busyWait(1000) != start + 1000 * kBusyWaitCountDuration) ++late;
    }
    EXPECT_EQ(late, c.lateWaits);
    EXPECT_GE(host.policy().spinMargin(), std::max(settings.shortestSpin, c.late));
    host.setWakeLateness(0);
    for (int i = 0; i < 200; ++i) host.busyWait(1000);
    EXPECT_EQ(host.policy().spinMargin(), settings.shortestSpin);
  }
}

// With nobody at the keys the rests double up to the longest; a key ends the one it falls in,
// and the next idle spell starts short again.
TEST(PacingPolicy, IdleRestsGrowAndInputEndsThem) {
  const Time keyAt = 150 * kMs;
  PacingSettings settings;
  settings.longestIdleRest = 64 * kMs;
  FakeGame host({keyAt}, 0, settings);
  while (!host.poll()) {
  }
  for (int i = 0; i < 2000 && host.idleRests().size() < 16; ++i) host.poll();
  const std::vector<Time>& rests = host.idleRests();
  // 1 + 2 + 4 + ... + 64 ms is 127 ms; the eighth rest began there and the key ended it.
  const std::vector<Time> expected = {1 * kMs,  2 * kMs,  4 * kMs,  8 * kMs,  16 * kMs, 32 * kMs,
                                      64 * kMs, keyAt - 127 * kMs - 1000 * kUs - 7 * kUs};
  ASSERT_GE(rests.size(), 16u);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rests[i], expected[i]) << "rest " << i;
  EXPECT_EQ(host.keysTypedAt().at(0), keyAt);
  const std::vector<Time> after(rests.begin() + 8, rests.begin() + 16);
  EXPECT_EQ(after, (std::vector<Time>{1 * kMs, 2 * kMs, 4 * kMs, 8 * kMs, 16 * kMs, 32 * kMs, 64 * kMs, 64 * kMs}));
}

// Input that types no key ends the idle rest it falls in without growing the next one.
TEST(PacingPolicy, InputThatTypesNoKeyEndsAnIdleRestWithoutGrowingTheNext) {
  FakeGame host;
  while (host.idleRests().size() < 3) host.poll();
  host.device().otherInputAt(host.now() + 3 * kMs);
  while (host.idleRests().size() < 5) host.poll();
  const std::vector<Time>& rests = host.idleRests();
  EXPECT_EQ(rests, (std::vector<Time>{1 * kMs, 2 * kMs, 4 * kMs, 3 * kMs - kUs, 8 * kMs}));
  EXPECT_TRUE(host.keysTypedAt().empty());
}

// An idle rest ends when a picture drawn too soon after the last present becomes due, and it is
// shown then; a picture redrawn the same costs a compare, and the rests go on growing.
TEST(PacingPolicy, AnIdleRestEndsWhenAPresentFallsDue) {
  FakeGame host;
  host.draw();
  host.poll();
  host.poll();  // the second poll in a row shows it: nothing was shown before
  ASSERT_EQ(host.presentsAt().size(), 1u);
  const Time refresh = PacingSettings{}.refreshPeriod;
  host.draw();
  while (host.presentsAt().size() < 2) host.poll();
  EXPECT_EQ(host.presentsAt()[1], host.presentsAt()[0] + refresh);
  ASSERT_FALSE(host.idleRests().empty());
  for (int i = 0; i < 12; ++i) {
    host.redrawSame();
    host.poll();
  }
  EXPECT_EQ(host.presentsAt().size(), 2u);
  EXPECT_EQ(host.idleRests().back(), PacingSettings{}.longestIdleRest);
}

// When a compare is due at a yield point.
TEST(PacingPolicy, CompareDue) {
  constexpr Time kRefresh = kTimeUnitsPerSecond / 60;
  struct Case {
    const char* what;
    bool keySincePresent;
    bool pollAfterWait;  // the game polled once after a wait, between drawing and the next wait
    Time sincePresent, sinceCompare;
    std::uint64_t version;  // 7 is the one shown
    YieldKind kind;
    Time left;  // of the wait, kNoDeadline at a poll
    bool due;
  };
  const Case cases[] = {
      {"changed, a refresh after the present", false, false, kRefresh, kRefresh, 8, YieldKind::Wait, 10 * kMs, true},
      {"changed, within the refresh", false, false, kRefresh - 1, kRefresh - 1, 8, YieldKind::Wait, 10 * kMs, false},
      {"unchanged", false, false, 5 * kRefresh, 5 * kRefresh, 7, YieldKind::Wait, 10 * kMs, false},
      {"compared within the refresh", false, false, 3 * kRefresh, kRefresh / 2, 8, YieldKind::Wait, 10 * kMs, false},
      {"compared within the refresh, a key since", true, false, 3 * kRefresh, kRefresh / 2, 8, YieldKind::Wait,
       10 * kMs, true},
      {"a key since, within the refresh of the present", true, false, kRefresh / 2, kRefresh / 2, 8, YieldKind::Wait,
       10 * kMs, false},
      {"in the wait's spin", false, false, kRefresh, kRefresh, 8, YieldKind::Wait, 100 * kUs, false},
      {"a lone poll between drawing and a wait", false, true, kRefresh, kRefresh, 8, YieldKind::Poll, kNoDeadline,
       false},
      {"a poll in a loop of polls", false, false, kRefresh, kRefresh, 8, YieldKind::Poll, kNoDeadline, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PacingPolicy policy;
    const Time now = 10 * kTimeUnitsPerSecond;
    const Time presentAt = now - c.sincePresent, compareAt = now - c.sinceCompare;
    policy.presented(presentAt, presentAt, 7);
    if (compareAt != presentAt) policy.compared(compareAt, 7);
    if (c.keySincePresent) policy.polled(compareAt, true);
    if (c.pollAfterWait) {
      policy.waitBegins(now - 2);
    } else {
      policy.polled(now - 1, false);
    }
    const Time deadline = c.left == kNoDeadline ? kNoDeadline : now + c.left;
    EXPECT_EQ(policy.compareDue(now, c.version, c.kind, deadline), c.due);
  }
}

}  // namespace
}  // namespace ironfury

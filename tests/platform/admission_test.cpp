// The admission rules as scripts of events at given microseconds, and what each must answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/admission.h"

namespace ironfury::net {
namespace {

constexpr Micros kS = kMicrosPerSecond;
// Ids are distinct and start at 1, because 0 is what a step holds when its operation takes no
// address.
constexpr AddressId kA = 1, kB = 2, kC = 3, kD = 4, kE = 5, kF = 6;

enum class Op { HalfOpen, Connect, Hello, Answer, Leave, Expire };

// One event and the answer expected of it. The helpers below fill it by position, so reordering
// the fields would silently shift their values. Which fields count depends on `op`: `yes` means
// one thing for a hello and another for an answer, and a Leave is never checked against `verdict`.
struct Step {
  Op op;
  PeerId peer = 0;
  AddressId address = 0;  // HalfOpen, Connect
  bool yes = true;        // Answer: confirmed; Hello: asks to play (else to watch)
  Micros at = 0;
  Verdict verdict = Verdict::Carry;           // what it must answer (Expire: for `peer`, Carry: nothing)
  // Left empty, only the verdict is compared, so a refusal for an unexpected reason would go
  // unnoticed.
  std::optional<Refusal> reason = std::nullopt;  // with Refuse
};

Step connect(PeerId p, AddressId a, Micros at, Verdict v = Verdict::Carry) { return {Op::Connect, p, a, true, at, v}; }
Step halfOpen(PeerId p, AddressId a, Micros at, Verdict v = Verdict::Carry) { return {Op::HalfOpen, p, a, true, at, v}; }
// By default the hello is expected to open a code exchange; a case expecting Refuse or Drop at
// this point passes it explicitly.
Step play(PeerId p, Micros at, Verdict v = Verdict::Exchange, std::optional<Refusal> r = std::nullopt) {
  return {Op::Hello, p, 0, true, at, v, r};
}
Step watch(PeerId p, Micros at, Verdict v = Verdict::Exchange) { return {Op::Hello, p, 0, false, at, v}; }
// A right code isn't always admitted: the seat or the watchers' places may be taken by then, hence
// the optional refusal.
Step rightCode(PeerId p, Micros at, Verdict v = Verdict::Admit, std::optional<Refusal> r = std::nullopt) {
  return {Op::Answer, p, 0, true, at, v, r};
}
Step wrongCode(PeerId p, Micros at) { return {Op::Answer, p, 0, false, at, Verdict::Refuse, Refusal::WrongCode}; }
Step leave(PeerId p, Micros at) { return {Op::Leave, p, 0, true, at}; }
// At `at`, `p` expires with `v`; Carry: nothing expires.
Step expire(Micros at, PeerId p = 0, Verdict v = Verdict::Carry) { return {Op::Expire, p, 0, true, at, v}; }

// A stranger from `address` that gets as far as a wrong code.
std::vector<Step> wrongTry(PeerId p, AddressId address, Micros at) {
  // All three steps share one time, and the hello is expected to open an exchange. So this fits
  // only where the address still has a try left; otherwise the middle step fails.
  return {connect(p, address, at), play(p, at), wrongCode(p, at)};
}

struct Case {
  const char* what;
  std::vector<Step> steps;
  // Cases that give no rules run on the defaults of AdmissionRules.
  AdmissionRules rules = {};
};

// Plays one script in order against an Admission of its own, so state builds up from step to step
// but never from case to case, and scripts can reuse the same peer ids.
void run(const Case& c) {
  Admission admission(c.rules);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    const std::string where = std::string(c.what) + ", step " + std::to_string(i);
    // Stays empty for Leave and Expire, which give no Decision to compare.
    std::optional<Decision> d;
    switch (s.op) {
      case Op::HalfOpen:
        d = admission.halfOpen(s.peer, s.address, s.at);
        break;
      case Op::Connect:
        d = admission.connected(s.peer, s.address, s.at);
        break;
      case Op::Hello:
        d = admission.hello(s.peer, s.yes ? Role::Player : Role::Watcher, s.at);
        break;
      case Op::Answer:
        d = admission.answered(s.peer, s.yes, s.at);
        break;
      case Op::Leave:
        admission.left(s.peer);
        break;
      case Op::Expire: {
        const std::vector<Expiry> gone = admission.expire(s.at);
        // For an Expire step, Carry stands for an empty list; with any other verdict exactly one
        // peer must expire.
        if (s.verdict == Verdict::Carry) {
          EXPECT_TRUE(gone.empty()) << where << ": " << gone.size() << " expired";
          break;
        }
        // The size must be asserted before `gone[0]` is read. A failure returns from this
        // function, dropping the rest of this script, while the caller's loop still goes on to its
        // next case.
        ASSERT_EQ(gone.size(), 1u) << where;
        EXPECT_EQ(gone[0].peer, s.peer) << where;
        EXPECT_EQ(gone[0].verdict, s.verdict) << where;
        break;
      }
    }
    if (!d) continue;
    // EXPECT rather than ASSERT: a wrong answer is reported and the script runs on, so later
    // failures may only be consequences of the first.
    EXPECT_EQ(d->verdict, s.verdict) << where;
    if (s.reason) {
      EXPECT_EQ(d->reason, *s.reason) << where;
    }
  }
}

TEST(Admission, SeatsAndWatchersGoToWhoeverProvesTheCodeAndNoOneElseLearnsOfThem) {
  AdmissionRules twoWatchers;
  twoWatchers.maxWatchers = 2;
  // Two cases reconnect peer 1 from a new address with no leave before it: the connect alone must
  // release what the old holder had. The refused peer's case pins the boundary: at exactly kS its
  // slot is still held, and one microsecond later it is reset.
  const Case cases[] = {
      {"the right code takes the seat; the next is told it is taken only after proving the code",
       {connect(1, kA, 0), play(1, 0), rightCode(1, 0), connect(2, kB, 0), play(2, 0),
        rightCode(2, 0, Verdict::Refuse, Refusal::SeatTaken)}},
      {"a stranger with the seat taken hears of the wrong code, not the seat",
       {connect(1, kA, 0), play(1, 0), rightCode(1, 0), connect(2, kB, 0), play(2, 0), wrongCode(2, 0)}},
      {"the seat is free once its guest leaves",
       {connect(1, kA, 0), play(1, 0), rightCode(1, 0), leave(1, kS), connect(2, kB, kS), play(2, kS),
        rightCode(2, kS)}},
      {"watchers fill their places and the next is told so",
       {connect(1, kA, 0), watch(1, 0), rightCode(1, 0), connect(2, kB, 0), watch(2, 0), rightCode(2, 0),
        connect(3, kC, 0), watch(3, 0), rightCode(3, 0, Verdict::Refuse, Refusal::Full), leave(1, 0),
        connect(4, kD, 0), watch(4, 0), rightCode(4, 0)},
       twoWatchers},
      {"a hello twice, or an answer before the hello, is out of turn",
       {connect(1, kA, 0), rightCode(1, 0, Verdict::Drop), connect(2, kB, 0), play(2, 0), play(2, 0, Verdict::Drop)}},
      {"a refused peer's slot is taken back after it had time to hear why",
       {connect(1, kA, 0), play(1, 0), wrongCode(1, 0), expire(kS), expire(kS + 1, 1, Verdict::Reset)}},
      {"a seat whose slot goes to another address is free again",
       {connect(1, kA, 0), play(1, 0), rightCode(1, 0), connect(1, kB, kS), connect(2, kC, kS), play(2, kS),
        rightCode(2, kS)}},
      {"a watcher whose slot goes to another address frees its place",
       {connect(1, kA, 0), watch(1, 0), rightCode(1, 0), connect(2, kB, 0), watch(2, 0), rightCode(2, 0),
        connect(1, kC, kS), connect(3, kD, kS), watch(3, kS), rightCode(3, kS)},
       twoWatchers},
  };
  for (const Case& c : cases) run(c);
}

// The limits are small and differ in scope so that each case hits just one. With two watchers
// admitted, kA has no handshake open but two slots held; peer 3 takes the third slot, and peer 4
// is reset for slots with only one handshake pending.
TEST(Admission, NoAddressHoldsMoreThanAFewSlotsOrHandshakes) {
  AdmissionRules rules;
  rules.slotsPerAddress = 3;
  rules.handshakesPerAddress = 2;
  // Three in all against two an address: kA, kB and kC with one each fill it, so kD is reset
  // though it has none open, until peer 1 leaves.
  rules.handshakeSlots = 3;
  const Case cases[] = {
      {"a third handshake from one address is reset; another address still gets in",
       {connect(1, kA, 0), connect(2, kA, 0), connect(3, kA, 0, Verdict::Reset), connect(4, kB, 0), play(4, 0),
        rightCode(4, 0)},
       rules},
      {"half-open ones count among an address's handshakes",
       {halfOpen(1, kA, 0), halfOpen(2, kA, 0), connect(3, kA, 0, Verdict::Reset), halfOpen(4, kB, 0)},
       rules},
      {"admitted peers free their handshake, not their slot",
       {connect(1, kA, 0), watch(1, 0), rightCode(1, 0), connect(2, kA, 0), watch(2, 0), rightCode(2, 0),
        connect(3, kA, 0), connect(4, kA, 0, Verdict::Reset)},
       rules},
      {"all handshakes together are bounded too",
       {connect(1, kA, 0), connect(2, kB, 0), connect(3, kC, 0), connect(4, kD, 0, Verdict::Reset), leave(1, 0),
        connect(5, kD, 0)},
       rules},
      {"a slot taken by another address is not counted for the old one",
       {connect(1, kA, 0), connect(2, kA, 0), leave(1, 0), connect(1, kB, 0), connect(3, kA, 0)},
       rules},
  };
  for (const Case& c : cases) run(c);
}

TEST(Admission, EveryHandshakeEndsByItsDeadlineHalfOpenOnesToo) {
  // Read from the default rules, which these cases run on, so the expiry times follow a changed
  // default. The connect at 4 s is fixed and has to stay before the deadline.
  const Micros deadline = AdmissionRules{}.handshakeDeadline;
  // The deadline itself is still in time; expiry starts one microsecond after it. A peer that has
  // connected is expected to be dropped, one only half open to be reset.
  const Case cases[] = {
      {"silent after connecting: dropped just past the deadline",
       {connect(1, kA, 0), expire(deadline), expire(deadline + 1, 1, Verdict::Drop)}},
      {"a hello but no answer: dropped all the same",
       {connect(1, kA, 0), play(1, kS), expire(deadline), expire(deadline + 1, 1, Verdict::Drop)}},
      {"half open, never reported: reset, since there is no one to tell",
       {halfOpen(1, kA, 0), expire(deadline + 1, 1, Verdict::Reset)}},
      {"the deadline runs from the first sight of it, not from the connect",
       {halfOpen(1, kA, 0), connect(1, kA, 4 * kS), expire(deadline + 1, 1, Verdict::Drop)}},
      {"through in time: never expires",
       {connect(1, kA, 0), play(1, kS), rightCode(1, 2 * kS), expire(3600 * kS)}},
  };
  for (const Case& c : cases) run(c);
}

TEST(Admission, WrongCodesHoldBackTheirAddressAndNeverAFreshOne) {
  const AdmissionRules rules;  // 3 an address, 10 in all, in 60 s
  const Micros window = rules.wrongCodeWindow;
  // Wrong codes at 1, 2 and 3 s use up all three of kA's tries; two scripts below continue from
  // here.
  std::vector<Step> oneAddress;
  for (PeerId p = 1; p <= 3; ++p) {
    for (const Step& s : wrongTry(p, kA, p * kS)) oneAddress.push_back(s);
  }
  std::vector<Step> thenRefused = oneAddress;
  // The fourth try is turned away at the hello, not at the connect, and kB is admitted at the same
  // moment.
  thenRefused.insert(thenRefused.end(), {connect(4, kA, 4 * kS), play(4, 4 * kS, Verdict::Refuse, Refusal::TooManyTries),
                                         connect(5, kB, 4 * kS), play(5, 4 * kS), rightCode(5, 4 * kS)});
  std::vector<Step> thenForgiven = oneAddress;
  // The first wrong code came at kS, so now it is one microsecond older than the window. The other
  // two still count, which leaves room for just one try.
  thenForgiven.insert(thenForgiven.end(), {connect(4, kA, window + kS + 1), play(4, window + kS + 1)});
  // One address errs once, three spend the rest of the budget: the one that erred waits, a fresh one
  // gets in.
  std::vector<Step> budget;
  // Runs on through all the wrong tries so each has its own peer id, 1 to 10; the later peers 90
  // and 91 stay clear of them.
  PeerId next = 1;
  for (AddressId a : {kA, kB, kC}) {
    for (int i = 0; i < 3; ++i) {
      for (const Step& s : wrongTry(next++, a, kS)) budget.push_back(s);
    }
  }
  std::vector<Step> budgetSpent;
  // Placed before the other nine because its time is 0 and theirs is kS, which keeps the script in
  // time order. It brings the total to 1 + 3 * 3 = 10, the whole budget, so kE is refused after
  // one error of its own while kF, with none, is admitted.
  for (const Step& s : wrongTry(next++, kE, 0)) budgetSpent.push_back(s);
  budgetSpent.insert(budgetSpent.end(), budget.begin(), budget.end());
  budgetSpent.insert(budgetSpent.end(), {connect(90, kE, 2 * kS), play(90, 2 * kS, Verdict::Refuse, Refusal::TooManyTries),
                                         connect(91, kF, 2 * kS), play(91, 2 * kS), rightCode(91, 2 * kS)});
  // Exchanges still open count against the address's tries, so tries side by side gain nothing.
  std::vector<Step> sideBySide;
  // Two wrong codes leave kA one try. Peer 3's open exchange takes it, so peer 4 is refused before
  // peer 3 has even answered. kB, with no errors, may hold two exchanges open at once.
  for (PeerId p = 1; p <= 2; ++p) {
    for (const Step& s : wrongTry(p, kA, p * kS)) sideBySide.push_back(s);
  }
  sideBySide.insert(sideBySide.end(), {connect(3, kA, 3 * kS), connect(4, kA, 3 * kS), play(3, 3 * kS),
                                       play(4, 3 * kS, Verdict::Refuse, Refusal::TooManyTries), wrongCode(3, 3 * kS),
                                       connect(5, kB, 3 * kS), connect(6, kB, 3 * kS), play(5, 3 * kS), play(6, 3 * kS),
                                       rightCode(6, 3 * kS)});
  const Case cases[] = {
      {"an address's fourth try is refused while others go on", thenRefused},
      {"tries side by side from one address are held to its share", sideBySide},
      {"its wrong codes are forgotten after the window", thenForgiven},
      {"a spent budget holds back only addresses that erred", budgetSpent},
  };
  for (const Case& c : cases) run(c);
}

}  // namespace
}  // namespace ironfury::net

// The key exchange from the join code, and the sealed channel it keys.
#include <gtest/gtest.h>

#include <sodium.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/net/handshake.h"
#include "platform/net/key_exchange.h"
#include "platform/net/sealed_channel.h"

namespace ironfury::net {
namespace {

Nonce filledNonce(std::uint8_t value) {
  Nonce n{};
  n.fill(value);
  return n;
}

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(startCrypto()); }

  // A whole exchange; the keys each end derives.
  static std::pair<ExchangeKeys, ExchangeKeys> run(const ExchangeTerms& guestTerms, const ExchangeTerms& hostTerms) {
    const KeyShare guest = makeShare(guestTerms), host = makeShare(hostTerms);
    return {*deriveKeys(guestTerms, End::Guest, guest, guest.point, host.point),
            *deriveKeys(hostTerms, End::Host, host, guest.point, host.point)};
  }

  ExchangeTerms terms{"48217730", Role::Player, EditionId::English, kProtocolVersion, filledNonce(1), filledNonce(2)};
};

TEST_F(Exchange, BothEndsAgreeOnlyOnTheSameCodeRoleEditionVersionAndNonces) {
  const auto [guest, host] = run(terms, terms);
  EXPECT_TRUE(sameConfirmation(guest.guestConfirms, host.guestConfirms));
  EXPECT_TRUE(sameConfirmation(guest.hostConfirms, host.hostConfirms));
  EXPECT_EQ(guest.guestToHost, host.guestToHost);
  EXPECT_EQ(guest.hostToGuest, host.hostToGuest);
  // Each direction, and each confirmation, has a key of its own.
  EXPECT_NE(guest.guestToHost, guest.hostToGuest);
  EXPECT_FALSE(sameConfirmation(guest.guestConfirms, guest.hostConfirms));

  const struct {
    const char* what;
    void (*change)(ExchangeTerms&);
  } cases[] = {
      {"another code", [](ExchangeTerms& t) { t.codeDigits = "48217731"; }},
      {"the watcher's role", [](ExchangeTerms& t) { t.role = Role::Watcher; }},
      {"the other edition", [](ExchangeTerms& t) { t.edition = EditionId::Italian; }},
      {"another version", [](ExchangeTerms& t) { t.version = kProtocolVersion + 1; }},
      {"another guest nonce", [](ExchangeTerms& t) { t.guestNonce[31] ^= 1; }},
      {"another host nonce", [](ExchangeTerms& t) { t.hostNonce[0] ^= 1; }},
  };
  for (const auto& c : cases) {
    ExchangeTerms other = terms;
    c.change(other);
    const auto [g, h] = run(other, terms);
    EXPECT_FALSE(sameConfirmation(g.guestConfirms, h.guestConfirms)) << c.what;
    EXPECT_FALSE(sameConfirmation(g.hostConfirms, h.hostConfirms)) << c.what;
    EXPECT_NE(g.guestToHost, h.guestToHost) << c.what;
  }
}

TEST_F(Exchange, APointThatIsNoPointGivesNoKeys) {
  const KeyShare own = makeShare(terms);
  Point notAPoint{};
  notAPoint.fill(0xff);
  const Point identity{};
  EXPECT_FALSE(deriveKeys(terms, End::Host, own, notAPoint, own.point));
  EXPECT_FALSE(deriveKeys(terms, End::Host, own, identity, own.point));
}

// What a fake host (or whoever recorded an exchange and knows one end's secret) can check offline:
// for each candidate code, the keys it would derive, against the guest's confirmation.
std::vector<bool> offlineChecks(const ExchangeTerms& guessTerms, const KeyShare& fakeHost, const Point& guestPoint,
                                const Confirmation& guestConfirms, const std::vector<std::string>& candidates) {
  std::vector<bool> confirmed;
  for (const std::string& code : candidates) {
    ExchangeTerms t = guessTerms;
    t.codeDigits = code;
    const std::optional<ExchangeKeys> keys = deriveKeys(t, End::Host, fakeHost, guestPoint, fakeHost.point);
    confirmed.push_back(keys && sameConfirmation(keys->guestConfirms, guestConfirms));
  }
  return confirmed;
}

TEST_F(Exchange, AFakeHostsViewIsTheSameWhicheverCodeTheGuestHolds) {
  std::vector<std::string> candidates;
  for (int i = 0; i < 200; ++i) candidates.push_back(std::to_string(10'000'000 + i * 37));
  const std::string guess = candidates[0];
  ExchangeTerms hostTerms = terms;
  hostTerms.codeDigits = guess;
  const KeyShare fakeHost = makeShare(hostTerms);

  const auto guestAnswers = [&](const std::string& code) {
    ExchangeTerms t = terms;
    t.codeDigits = code;
    const KeyShare guest = makeShare(t);
    const ExchangeKeys keys = *deriveKeys(t, End::Guest, guest, guest.point, fakeHost.point);
    return offlineChecks(hostTerms, fakeHost, guest.point, keys.guestConfirms, candidates);
  };
  // Two guests holding two other codes, both on the list: the fake host's checks come out alike,
  // confirming neither, so its recording tells the codes apart no better than a coin.
  const std::vector<bool> first = guestAnswers(candidates[17]), second = guestAnswers(candidates[150]);
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::count(first.begin(), first.end(), true), 0);
  // Its one live guess is all it learns: a guest holding it is confirmed, which is the check working.
  const std::vector<bool> guessed = guestAnswers(guess);
  EXPECT_TRUE(guessed[0]);
}

class Sealing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(startCrypto());
    crypto_aead_xchacha20poly1305_ietf_keygen(keys.guestToHost.data());
    crypto_aead_xchacha20poly1305_ietf_keygen(keys.hostToGuest.data());
    sender = guestChannel(keys);
    receiver = hostChannel(keys);
  }
  static std::vector<std::uint8_t> message(int i) { return {static_cast<std::uint8_t>(i), 1, 2, 3}; }

  ExchangeKeys keys{};
  SealedChannel sender{}, receiver{};
};

TEST_F(Sealing, OnlyTheSendersDatagramsOpenAndEachOnceInOrder) {
  std::vector<std::vector<std::uint8_t>> sent;
  for (int i = 0; i < 5; ++i) sent.push_back(seal(sender, message(i)));
  SealedChannel stranger = guestChannel(keys);
  crypto_aead_xchacha20poly1305_ietf_keygen(stranger.sendKey.data());
  const std::vector<std::uint8_t> forged = seal(stranger, message(9));
  const auto altered = [&](std::size_t i, std::size_t at) {
    std::vector<std::uint8_t> d = sent[i];
    d[at] ^= 0x40;
    return d;
  };
  const auto cut = [&](std::size_t i, std::size_t bytes) {
    return std::vector<std::uint8_t>(sent[i].begin(), sent[i].begin() + static_cast<std::ptrdiff_t>(bytes));
  };
  // Each case runs on a fresh receiver: the datagrams in order, what comes of each (-1: dropped).
  const struct {
    const char* what;
    std::vector<std::vector<std::uint8_t>> arriving;
    std::vector<int> opened;
  } cases[] = {
      {"in order", {sent[0], sent[1], sent[2]}, {0, 1, 2}},
      {"one lost on the way", {sent[0], sent[2], sent[3]}, {0, 2, 3}},
      {"the same again", {sent[0], sent[1], sent[1], sent[2]}, {0, 1, -1, 2}},
      {"an old one again", {sent[0], sent[1], sent[2], sent[0]}, {0, 1, 2, -1}},
      {"out of order", {sent[0], sent[2], sent[1], sent[3]}, {0, 2, -1, 3}},
      {"from another key", {forged, sent[0]}, {-1, 0}},
      {"its ciphertext altered", {altered(0, kCounterBytes + 1), sent[1]}, {-1, 1}},
      {"its tag altered", {altered(0, sent[0].size() - 1), sent[1]}, {-1, 1}},
      {"its counter altered", {altered(1, 0), sent[1]}, {-1, 1}},
      {"cut short", {cut(0, kSealOverheadBytes - 1), cut(0, sent[0].size() - 1), sent[0]}, {-1, -1, 0}},
      {"the receiver's own, sent back", {seal(receiver, message(7)), sent[0]}, {-1, 0}},
  };
  for (const auto& c : cases) {
    SealedChannel fresh = hostChannel(keys);
    std::vector<int> opened;
    for (const auto& d : c.arriving) {
      const std::optional<std::vector<std::uint8_t>> plain = open(fresh, d);
      opened.push_back(plain ? (*plain)[0] : -1);
    }
    EXPECT_EQ(opened, c.opened) << c.what;
    EXPECT_EQ(fresh.dropped, static_cast<std::uint64_t>(std::count(c.opened.begin(), c.opened.end(), -1))) << c.what;
  }
}

TEST_F(Sealing, TheSameMessageTwiceIsSealedUnderTwoNonces) {
  const std::vector<std::uint8_t> a = seal(sender, message(1)), b = seal(sender, message(1));
  EXPECT_NE(a, b);
  EXPECT_NE(std::vector(a.begin(), a.begin() + kCounterBytes), std::vector(b.begin(), b.begin() + kCounterBytes));
  EXPECT_EQ(a.size(), message(1).size() + kSealOverheadBytes);
  EXPECT_TRUE(open(receiver, a));
  EXPECT_TRUE(open(receiver, b));
}

TEST_F(Sealing, ACounterRunOutSealsNothingRatherThanUseANonceAgain) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  sender.nextSent = kLast - 1;
  const std::vector<std::uint8_t> lastOne = seal(sender, message(1));
  const std::vector<std::uint8_t> past = seal(sender, message(2)), further = seal(sender, message(3));
  EXPECT_EQ(lastOne.size(), message(1).size() + kSealOverheadBytes);
  EXPECT_TRUE(past.empty()) << "sealed under the counter no receiver can move past";
  EXPECT_TRUE(further.empty()) << "the counter went round to nonces used before";
  receiver.nextOpened = kLast - 1;
  EXPECT_TRUE(open(receiver, lastOne));
  EXPECT_FALSE(open(receiver, lastOne));
  EXPECT_FALSE(open(receiver, past));
}

TEST_F(Sealing, TheGameLaneTakesEachDatagramOnceInAnyOrderWithinItsWindow) {
  SealedLanes from = lanesOf(sender);
  std::vector<std::vector<std::uint8_t>> sent;
  for (int i = 0; i < 100; ++i) sent.push_back(seal(from.game, message(i)));
  const std::size_t window = kReorderWindow;
  // Each case on a fresh receiving lane: which of `sent` arrive, in order; what comes of each (-1: dropped).
  const struct {
    const char* what;
    std::vector<std::size_t> arriving;
    std::vector<int> opened;
  } cases[] = {
      {"in order", {0, 1, 2}, {0, 1, 2}},
      {"out of order", {0, 2, 1, 3}, {0, 2, 1, 3}},
      {"the same again", {0, 1, 1, 2}, {0, 1, -1, 2}},
      {"an older one again", {3, 1, 2, 1, 3}, {3, 1, 2, -1, -1}},
      {"the oldest the window keeps", {window, 1}, {static_cast<int>(window), 1}},
      {"just past the window", {window, 0}, {static_cast<int>(window), -1}},
      {"far past it, then again", {99, 0, 99, 98}, {99, -1, -1, 98}},
  };
  for (const auto& c : cases) {
    SealedLanes to = lanesOf(receiver);
    std::vector<int> opened;
    for (const std::size_t i : c.arriving) {
      const std::optional<std::vector<std::uint8_t>> plain = open(to.game, sent[i]);
      opened.push_back(plain ? (*plain)[0] : -1);
    }
    EXPECT_EQ(opened, c.opened) << c.what;
    EXPECT_EQ(to.game.dropped, static_cast<std::uint64_t>(std::count(c.opened.begin(), c.opened.end(), -1))) << c.what;
  }
}

TEST_F(Sealing, EachLaneHasKeysOfItsOwnSoNoDatagramCrossesToTheOther) {
  SealedLanes from = lanesOf(sender), to = lanesOf(receiver);
  const std::vector<std::uint8_t> game = seal(from.game, message(1)), ordered = seal(from.ordered, message(2));
  // Both carry counter 0: under one key that would be one nonce twice.
  EXPECT_FALSE(open(to.ordered, game));
  EXPECT_FALSE(open(to.game, ordered));
  EXPECT_FALSE(open(receiver, game)) << "the connection's own key opens a lane's datagram";
  EXPECT_TRUE(open(to.game, game));
  EXPECT_TRUE(open(to.ordered, ordered));
  EXPECT_FALSE(to.ordered.anyOrder);
  const std::vector<std::uint8_t> second = seal(from.ordered, message(3)), third = seal(from.ordered, message(4));
  EXPECT_TRUE(open(to.ordered, third));
  EXPECT_FALSE(open(to.ordered, second)) << "the ordered lane took one out of order";
}

}  // namespace
}  // namespace ironfury::net

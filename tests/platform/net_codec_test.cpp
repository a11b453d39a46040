// The network messages' wire form, the join codes, the changed rectangle and the guest's sound.
#include <gtest/gtest.h>

#include <random>

#include "platform/net/command_line.h"
#include "platform/net/guest_sound.h"
#include "platform/net/handshake.h"
#include "platform/net/messages.h"
#include "platform/net/net_server.h"
#include "platform/net/picture_delta.h"

namespace ironfury::net {
namespace {

std::vector<std::uint8_t> bytesOf(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

Nonce patternNonce(std::uint8_t seed) {
  Nonce n{};
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(seed + i);
  return n;
}

PictureChange sampleChange() {
  PictureChange c{630, 190, 10, 10, {}};
  for (int i = 0; i < 100; ++i) c.pixels.push_back(static_cast<std::uint8_t>(i % 16));
  return c;
}

std::vector<Message> everyKind() {
  return {
      Hello{kProtocolVersion, EditionId::Italian, Role::Watcher, patternNonce(7)},
      Challenge{patternNonce(9), Point{1, 2, 3}},
      Answer{Point{5, 6}, Confirmation{7}},
      Welcome{Role::Player, Confirmation{8}},
      Refused{Refusal::SeatTaken},
      Keys{{"q", std::string("\0H", 2), "/", "\x1b"}},
      sampleChange(),
      SoundRecords{{{0, 18, 1}, {123456789, 1193, 65535}}},
      SoundCut{987654321},
      Goodbye{},
  };
}

bool sameMessage(const Message& a, const Message& b) {
  if (a.index() != b.index()) return false;
  return encode(a) == encode(b);
}

TEST(Messages, EveryKindComesBackAsItWent) {
  for (const Message& m : everyKind()) {
    const std::optional<Message> back = decode(encode(m));
    ASSERT_TRUE(back) << "kind " << m.index();
    EXPECT_TRUE(sameMessage(m, *back)) << "kind " << m.index();
  }
  const auto picture = std::get<PictureChange>(*decode(encode(sampleChange())));
  EXPECT_EQ(picture.pixels, sampleChange().pixels);
  EXPECT_EQ(picture.x, 630);
  EXPECT_EQ(picture.height, 10);
}

TEST(Messages, EveryShortenedOrLengthenedMessageIsRefused) {
  for (const Message& m : everyKind()) {
    std::vector<std::uint8_t> bytes = encode(m);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      EXPECT_FALSE(decode(std::span(bytes).first(n))) << "kind " << m.index() << " cut to " << n;
    }
    bytes.push_back(0);
    EXPECT_FALSE(decode(bytes)) << "kind " << m.index() << " with a byte more";
  }
}

std::vector<std::uint8_t> pictureBytes(int x, int y, int w, int h, std::vector<std::uint8_t> pixels) {
  PictureChange c{x, y, w, h, std::move(pixels)};
  return encode(c);
}

TEST(Messages, FieldsOutOfRangeAreRefused) {
  std::vector<std::uint8_t> tooBright = pictureBytes(0, 0, 2, 1, {3, 16});
  std::vector<std::uint8_t> trailing = pictureBytes(0, 0, 2, 1, {3, 4});
  trailing.push_back(0);  // after the compressed stream
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"no such kind", bytesOf({0})},
      {"a kind past the last", bytesOf({11})},
      {"hello: no such edition", bytesOf({1, 1, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"hello: no such role", bytesOf({1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"refused: no such reason", bytesOf({5, 7})},
      {"keys: none", bytesOf({6, 0})},
      {"keys: seventeen", [] {
         std::vector<std::uint8_t> b{6, 17};
         for (int i = 0; i < 17; ++i) b.insert(b.end(), {1, 'a'});
         return b;
       }()},
      {"keys: three bytes", bytesOf({6, 1, 3, 0, 'H', 'H'})},
      {"keys: two bytes not after 0", bytesOf({6, 1, 2, 'a', 'b'})},
      {"keys: a lone 0", bytesOf({6, 1, 1, 0})},
      {"keys: empty", bytesOf({6, 1, 0})},
      {"picture: past the right edge", pictureBytes(639, 0, 2, 1, {1, 2})},
      {"picture: past the bottom", pictureBytes(0, 199, 1, 2, {1, 2})},
      {"picture: no width", pictureBytes(0, 0, 0, 1, {})},
      {"picture: a colour number 16", tooBright},
      {"picture: fewer pixels than its rectangle", pictureBytes(0, 0, 3, 1, {1, 2})},
      {"picture: more pixels than its rectangle", pictureBytes(0, 0, 1, 1, {1, 2})},
      {"picture: bytes after the stream", trailing},
      {"picture: not compressed", bytesOf({7, 0, 0, 0, 0, 1, 0, 1, 0, 5})},
      {"records: none", bytesOf({8, 0})},
      {"records: count says two, one there", bytesOf({8, 2, 0, 0, 0, 0, 0, 0, 0, 0, 18, 0, 1, 0})},
      {"records: a start before 0", bytesOf({8, 1, 255, 255, 255, 255, 255, 255, 255, 255, 18, 0, 1, 0})},
      {"cut: before 0", bytesOf({9, 255, 255, 255, 255, 255, 255, 255, 255})},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode(c.bytes)) << c.what;
  std::vector<std::uint8_t> huge(maxMessageBytes() + 1, 0);
  huge[0] = 7;
  EXPECT_FALSE(decode(huge)) << "longer than any message";
}

TEST(Messages, AWholePictureOfNoiseStillFitsTheLargestMessage) {
  Screen noise{};
  std::mt19937 random(5);
  for (std::uint8_t& p : noise) p = static_cast<std::uint8_t>(random() % 16);
  const std::vector<std::uint8_t> bytes = encode(wholePicture(noise));
  EXPECT_LE(bytes.size(), maxMessageBytes());
  const auto back = std::get<PictureChange>(*decode(bytes));
  EXPECT_TRUE(std::equal(back.pixels.begin(), back.pixels.end(), noise.begin()));
}

class Handshake : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(startCrypto()); }
  Hello hello{kProtocolVersion, EditionId::English, Role::Player, patternNonce(1)};
};

TEST_F(Handshake, JoinCodesAreEightDigitsAsShownAndTyped) {
  const std::string code = makeJoinCode();
  ASSERT_EQ(code.size(), 9u);
  EXPECT_EQ(code[4], '-');
  EXPECT_EQ(codeDigits(code)->size(), kJoinCodeDigits);
  const struct {
    const char* typed;
    const char* digits;  // nullptr: not a code
  } cases[] = {
      {"4821-7730", "48217730"}, {"4821 7730", "48217730"}, {"48217730", "48217730"},
      {"4821-773", nullptr},     {"4821-77301", nullptr},   {"4821-773a", nullptr},
      {"", nullptr},             {"4821_7730", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> digits = codeDigits(c.typed);
    if (c.digits) {
      EXPECT_EQ(digits, std::string(c.digits)) << c.typed;
    } else {
      EXPECT_FALSE(digits) << c.typed;
    }
  }
}

TEST_F(Handshake, AHelloOfAnotherVersionOrEditionIsTurnedAwaySayingWhich) {
  EXPECT_EQ(checkHello(hello, EditionId::English), std::nullopt);
  EXPECT_EQ(checkHello(hello, EditionId::Italian), Refusal::OtherEdition);
  Hello older = hello;
  older.version = kProtocolVersion - 1;
  EXPECT_EQ(checkHello(older, EditionId::English), Refusal::OtherVersion);
  EXPECT_NE(describe(Refusal::OtherVersion), describe(Refusal::OtherEdition));
  EXPECT_NE(describe(Refusal::WrongCode).find("code"), std::string::npos);
  EXPECT_NE(describe(Refusal::SeatTaken).find("--watch"), std::string::npos);
}

TEST(PictureDelta, TheRectangleHoldsExactlyTheChangedPixels) {
  const struct {
    std::vector<std::pair<int, int>> changed;  // (x, y)
    int x, y, width, height;
  } cases[] = {
      {{{0, 0}}, 0, 0, 1, 1},
      {{{639, 199}}, 639, 199, 1, 1},
      {{{10, 20}, {30, 5}}, 10, 5, 21, 16},
      {{{0, 100}, {639, 100}}, 0, 100, 640, 1},
      {{{5, 0}, {5, 199}}, 5, 0, 1, 200},
  };
  for (const auto& c : cases) {
    Screen before{}, after{};
    for (auto [x, y] : c.changed) after[static_cast<std::size_t>(y * kScreenWidth + x)] = 9;
    const std::optional<PictureChange> change = changedRectangle(before, after);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->x, c.x);
    EXPECT_EQ(change->y, c.y);
    EXPECT_EQ(change->width, c.width);
    EXPECT_EQ(change->height, c.height);
  }
  Screen same{};
  EXPECT_FALSE(changedRectangle(same, same));
}

TEST(PictureDelta, ChangesAppliedInTurnRebuildEveryPicture) {
  std::mt19937 random(11);
  Screen host{}, guest{}, sent{};
  for (int round = 0; round < 50; ++round) {
    const int x = static_cast<int>(random() % 600), y = static_cast<int>(random() % 180);
    const int w = 1 + static_cast<int>(random() % 40), h = 1 + static_cast<int>(random() % 20);
    for (int r = y; r < y + h; ++r) {
      for (int col = x; col < x + w; ++col) host[static_cast<std::size_t>(r * kScreenWidth + col)] = random() % 16;
    }
    if (const auto change = changedRectangle(sent, host)) {
      applyChange(guest, std::get<PictureChange>(*decode(encode(*change))));
    }
    sent = host;
    ASSERT_EQ(guest, host) << "round " << round;
  }
}

constexpr Time kPeriod = kTimeUnitsPerSoundPeriod;

TEST(GuestSoundTimeline, BackToBackRecordsStayBackToBackWhateverTheirArrival) {
  GuestSound sound;
  const Time arrival = 1000 * kPeriod;
  sound.receive(arrival, {500, 1193, 10});
  // The next two arrive late and apart, while the first still sounds.
  sound.receive(arrival + 3 * kPeriod, {510, 2000, 4});
  sound.receive(arrival + 9 * kPeriod, {514, 3000, 6});
  std::vector<TimelineEntry> out;
  sound.timelineSince(arrival, 0, out);
  ASSERT_EQ(out.size(), 3u);
  const std::int64_t first = out[0].startPeriod;
  EXPECT_GE(first * kPeriod, arrival + GuestSound::kArrivalMargin);
  EXPECT_LT((first - 1) * kPeriod, arrival + GuestSound::kArrivalMargin);
  EXPECT_EQ(out[1].startPeriod, first + 10);
  EXPECT_EQ(out[2].startPeriod, first + 14);
  EXPECT_EQ(out[2].end, (first + 20) * kPeriod);
  EXPECT_EQ(out[1].divisor, 2000);
}

TEST(GuestSoundTimeline, AfterASilenceTheNextRecordStartsTheMarginAfterItsArrival) {
  GuestSound sound;
  sound.receive(0, {100, 1193, 2});
  const Time later = 5000 * kPeriod;  // long after the first ended
  sound.receive(later, {4000, 1193, 2});
  std::vector<TimelineEntry> out;
  sound.timelineSince(later, later, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].startPeriod, (later + GuestSound::kArrivalMargin + kPeriod - 1) / kPeriod);
}

TEST(GuestSoundTimeline, ALateRecordMovesLaterNeverEarlier) {
  GuestSound sound;
  sound.receive(0, {0, 1193, 100});
  std::vector<TimelineEntry> out;
  sound.timelineSince(0, 0, out);
  const std::int64_t offset = out[0].startPeriod;
  // Record 100 was due at guest period `offset` + 100; it arrives 50 periods after that.
  const Time arrival = (offset + 150) * kPeriod;
  sound.receive(arrival, {100, 1193, 10});
  sound.timelineSince(arrival, arrival, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_GE(out[0].startPeriod * kPeriod, arrival);
}

TEST(GuestSoundTimeline, ACutSilencesWhatSoundsOnTheGuestsClock) {
  GuestSound sound;
  sound.receive(0, {0, 1193, 100});
  std::vector<TimelineEntry> out;
  sound.timelineSince(0, 0, out);
  const std::int64_t offset = out[0].startPeriod;
  sound.cut(40 * kPeriod + 7);  // host time
  sound.timelineSince(0, 0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].end, (offset + 40) * kPeriod + 7);
}

TEST(GuestSoundTimeline, NoRecordsAHostCanSendPlaceSoundOffTheGuestsClock) {
  constexpr std::int64_t kLatest = std::int64_t{1} << 52;  // the latest start the decoder lets through
  constexpr Time kLatestCut = std::int64_t{1} << 62;
  const Time arrival = 1000 * kPeriod;
  const struct {
    const char* what;
    std::vector<SoundRecords::Record> records;
    std::optional<Time> cut;
  } cases[] = {
      {"the latest start, then the first", {{kLatest, 1193, 65535}, {0, 1193, 65535}}, std::nullopt},
      {"the first, then the latest", {{0, 1193, 65535}, {kLatest, 1193, 65535}}, std::nullopt},
      {"the latest, then cut at the latest time", {{kLatest, 1193, 65535}}, kLatestCut},
      {"the first, then cut at the latest time", {{0, 1193, 65535}}, kLatestCut},
      {"the latest, then cut at 0", {{kLatest, 1193, 65535}, {kLatest, 1193, 1}}, Time{0}},
  };
  for (const auto& c : cases) {
    GuestSound sound;
    for (const SoundRecords::Record& r : c.records) sound.receive(arrival, r);
    if (c.cut) sound.cut(*c.cut);
    std::vector<TimelineEntry> out;
    sound.timelineSince(arrival, 0, out);
    const Time latestEnd = arrival + GuestSound::kArrivalMargin + (GuestSound::kMostPeriodsAhead + 2 * 65536) * kPeriod;
    for (const TimelineEntry& e : out) {
      EXPECT_GE(e.startPeriod * kPeriod, arrival) << c.what;
      EXPECT_LE(e.end, latestEnd) << c.what;
    }
  }
}

TEST(CommandLine, EveryFormParsesOrSaysWhy) {
  const struct {
    std::vector<std::string_view> args;
    std::optional<Mode> mode;  // nothing: an error
    const char* address = "";
    std::uint16_t port = 0;
    const char* digits = "";
    bool portMapping = true;
  } cases[] = {
      {{}, Mode::Play},
      {{"--help"}, Mode::Help},
      {{"--host", "--help"}, Mode::Help},
      {{"--version"}, Mode::Version},
      {{"--host"}, Mode::Host},
      {{"--host", "--port", "4000"}, Mode::Host, "", 4000},
      {{"--port", "4000", "--host"}, Mode::Host, "", 4000},
      {{"--host", "--no-port-mapping"}, Mode::Host, "", 0, "", false},
      {{"--no-port-mapping", "--port", "4000", "--host"}, Mode::Host, "", 4000, "", false},
      {{"--join", "box", "--code", "48217730", "--no-port-mapping"}, std::nullopt},
      {{"--no-port-mapping"}, std::nullopt},
      {{"--join", "192.168.1.5", "--code", "4821-7730"}, Mode::Join, "192.168.1.5", 0, "48217730"},
      {{"--code", "48217730", "--join", "box:5000"}, Mode::Join, "box", 5000, "48217730"},
      {{"--watch", "box", "--code", "4821 7730"}, Mode::Watch, "box", 0, "48217730"},
      {{"--host", "--port"}, std::nullopt},
      {{"--host", "--port", "0"}, std::nullopt},
      {{"--host", "--port", "65536"}, std::nullopt},
      {{"--host", "--port", "12x"}, std::nullopt},
      {{"--port", "4000"}, std::nullopt},
      {{"--join", "box"}, Mode::Join, "box"},  // the code comes another way
      {{"--join"}, std::nullopt},
      {{"--join", "box", "--code", "123"}, std::nullopt},
      {{"--join", "box:", "--code", "48217730"}, std::nullopt},
      {{"--join", ":5000", "--code", "48217730"}, std::nullopt},
      {{"--join", "::1", "--code", "48217730"}, std::nullopt},
      {{"--join", "box", "--watch", "box", "--code", "48217730"}, std::nullopt},
      {{"--host", "--join", "box", "--code", "48217730"}, std::nullopt},
      {{"--host", "--code", "48217730"}, std::nullopt},
      {{"--join", "box", "--code", "48217730", "--port", "5"}, std::nullopt},
      {{"--fullscreen"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto a : c.args) shown += std::string(a) + " ";
    const ParsedCommandLine parsed = parseCommandLine(c.args);
    if (!c.mode) {
      EXPECT_FALSE(parsed.line) << shown;
      EXPECT_FALSE(parsed.error.empty()) << shown;
      continue;
    }
    ASSERT_TRUE(parsed.line) << shown << ": " << parsed.error;
    EXPECT_EQ(parsed.line->mode, *c.mode) << shown;
    EXPECT_EQ(parsed.line->address, c.address) << shown;
    EXPECT_EQ(parsed.line->port, c.port) << shown;
    EXPECT_EQ(parsed.line->codeDigits, c.digits) << shown;
    EXPECT_EQ(parsed.line->portMapping, c.portMapping) << shown;
  }
}

TEST(CommandLine, AnIpv6AddressIsToldApartAndTheIpv4OneSuggested) {
  for (const char* target : {"::1", "fe80::2", "2001:db8::1", "[2001:db8::1]:7000", "[::1]"}) {
    const std::vector<std::string_view> args{"--join", target, "--code", "48217730"};
    const ParsedCommandLine parsed = parseCommandLine(args);
    EXPECT_FALSE(parsed.line) << target;
    EXPECT_NE(parsed.error.find("IPv6"), std::string::npos) << target << ": " << parsed.error;
    EXPECT_NE(parsed.error.find("IPv4 address"), std::string::npos) << target << ": " << parsed.error;
  }
  for (const char* target : {"box:", "box:x", "box:0"}) {
    const std::vector<std::string_view> args{"--join", target, "--code", "48217730"};
    EXPECT_EQ(parseCommandLine(args).error.find("IPv6"), std::string::npos) << target;
  }
}

TEST(CommandLine, TheJoinCommandNamesThePortOnlyWhenItIsNotTheDefault) {
  EXPECT_EQ(joinCommandText("ironfury", "11.219.0.1", kDefaultPort, "4821-7730"),
            "ironfury --join 11.219.0.1 --code 4821-7730");
  EXPECT_EQ(joinCommandText("ironfury_it", "10.0.0.5", 40001, "4821-7730"),
            "ironfury_it --join 10.0.0.5:40001 --code 4821-7730");
}

TEST(CommandLine, AJoiningPlayersCodeComesFromTheOptionTheEnvironmentOrATypedLine) {
  const CommandLine withCode{Mode::Join, "box", 0, "48217730", true};
  const CommandLine without{Mode::Join, "box", 0, "", true};
  const struct {
    const char* what;
    const CommandLine& line;
    const char* environment;
    std::optional<std::string> typed;
    std::optional<std::string> code;  // nothing: an error
  } cases[] = {
      {"--code first", withCode, "1111-2222", "3333-4444", "48217730"},
      {"the environment next", without, "1111-2222", "3333-4444", "11112222"},
      {"an empty environment does not count", without, "", "3333 4444", "33334444"},
      {"the line typed last", without, nullptr, "3333-4444", "33334444"},
      {"not a code in the environment", without, "1111-222", "3333-4444", std::nullopt},
      {"not a code typed", without, nullptr, "hello", std::nullopt},
      {"nothing typed", without, nullptr, std::nullopt, std::nullopt},
      {"an empty line", without, nullptr, "", std::nullopt},
  };
  for (const auto& c : cases) {
    bool asked = false;
    std::string error;
    const std::optional<std::string> code = joinCode(c.line, c.environment, [&] {
      asked = true;
      return c.typed;
    }, error);
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(error.empty(), c.code.has_value()) << c.what << ": " << error;
    // Nobody is asked when the code came another way.
    EXPECT_EQ(asked, c.line.codeDigits.empty() && !(c.environment && *c.environment)) << c.what;
  }
  EXPECT_NE(usageText("ironfury").find("ps"), std::string::npos);
  EXPECT_NE(usageText("ironfury").find(kCodeVariable), std::string::npos);
}

}  // namespace
}  // namespace ironfury::net

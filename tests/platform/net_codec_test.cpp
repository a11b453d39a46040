// The network messages' wire form, the join codes and the command line.
#include <gtest/gtest.h>

#include <random>

#include "platform/net/command_line.h"
#include "platform/net/handshake.h"
#include "platform/net/messages.h"
#include "platform/net/net_server.h"

namespace ironfury::net {
namespace {

// Checks the network messages' wire form, the join codes and the command line without opening a
// connection. Valid messages go through encode and decode and must come back the same, while byte
// strings cut short, lengthened or built by hand with one bad field must be refused by decode.
// Join codes and hellos are checked against small tables, and command lines are parsed from tables
// of arguments that give either the expected fields or an error. The tests share no state: the
// helpers build fresh values, and the handshake tests start the crypto library first.
std::vector<std::uint8_t> bytesOf(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Neighbouring bytes differ, so a nonce that came back shifted or reordered would show. Seed 7
// gives 7, 8, 9 and so on, wrapping to 0 after 255.
Nonce patternNonce(std::uint8_t seed) {
  Nonce n{};
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(seed + i);
  return n;
}

// Both the round trip and the length test walk this list, so a kind left out of it is covered by
// neither. Values sit at the edges: payloads of a few bytes and of kMaxMatchBytes, a start with
// all fields 0 and one with its delay and round trip at their limits. The ping number has its top
// bit set and the pong time needs more than 32 bits, which would expose a lost high byte or a
// narrowed field.
std::vector<Message> everyKind() {
  return {
      Hello{kProtocolVersion, EditionId::Italian, Role::Watcher, patternNonce(7)},
      Challenge{patternNonce(9), Point{1, 2, 3}},
      Answer{Point{5, 6}, Confirmation{7}},
      Welcome{Role::Player, Confirmation{8}},
      Refused{Refusal::SeatTaken},
      GameDatagram{{9, 0, 255}},
      GameDatagram{std::vector<std::uint8_t>(kMaxMatchBytes, 7)},
      WatcherMessage{{1}},
      WatcherMessage{std::vector<std::uint8_t>(kMaxMatchBytes, 3)},
      Ping{0xfedcba98},
      Pong{7, 123456789012},
      MatchStart{kMostInputDelay, 987654321, kMostRoundTrip},
      MatchStart{0, 0, 0},
      Goodbye{},
  };
}

// Compares by encoding both again, so the message types need no equality of their own. The index
// is compared first because it tells the kinds apart whatever their bytes.
bool sameMessage(const Message& a, const Message& b) {
  if (a.index() != b.index()) return false;
  return encode(a) == encode(b);
}

TEST(Messages, EveryKindComesBackAsItWent) {
  for (const Message& m : everyKind()) {
    const std::optional<Message> back = decode(encode(m));
    // The number printed is the position in the variant, counted from 0. It is not the kind byte
    // on the wire, where 0 is refused.
    ASSERT_TRUE(back) << "kind " << m.index();
    EXPECT_TRUE(sameMessage(m, *back)) << "kind " << m.index();
  }
  // The comparison above cannot notice a field that encode leaves out, since both encodings would
  // lack it. Here the fields are read back directly, with three different values so that two
  // swapped ones would show.
  const auto start = std::get<MatchStart>(*decode(encode(MatchStart{5, 6, 7})));
  EXPECT_EQ(start.inputDelay, 5);
  EXPECT_EQ(start.startsAt, 6);
  EXPECT_EQ(start.roundTrip, 7);
  EXPECT_EQ(std::get<GameDatagram>(*decode(encode(GameDatagram{{4, 5}}))).bytes, (std::vector<std::uint8_t>{4, 5}));
}

TEST(Messages, EveryShortenedOrLengthenedMessageIsRefused) {
  for (const Message& m : everyKind()) {
    std::vector<std::uint8_t> bytes = encode(m);
    // The game's bytes run to the end: any length from one byte to the most a link carries is theirs.
    const bool gameBytes = std::holds_alternative<GameDatagram>(m) || std::holds_alternative<WatcherMessage>(m);
    if (gameBytes) {
      // The first byte is the kind, so one byte alone is a game message with an empty payload.
      EXPECT_FALSE(decode(std::span(bytes).first(1))) << "kind " << m.index() << " with no bytes";
      // The kind byte counts in this size. The payload 9, 0, 255 encodes to 4 bytes and one more
      // would still be valid, so it stops here. A payload of kMaxMatchBytes encodes to one byte
      // more than that and goes on to be overfilled.
      if (bytes.size() <= kMaxMatchBytes) continue;
      bytes.push_back(0);
      EXPECT_FALSE(decode(bytes)) << "kind " << m.index() << " past the most a link carries";
      continue;
    }
    // Starts at 0, so empty input is tried too, and stops before the full length, which is valid.
    // A message of four bytes is tried at 0, 1, 2 and 3.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      EXPECT_FALSE(decode(std::span(bytes).first(n))) << "kind " << m.index() << " cut to " << n;
    }
    bytes.push_back(0);
    EXPECT_FALSE(decode(bytes)) << "kind " << m.index() << " with a byte more";
  }
}

// Writes the kind byte and then each time as eight bytes, lowest first, so three times make 25
// bytes. Building them by hand puts out-of-range values before decode without relying on what
// encode does with them.
std::vector<std::uint8_t> withTimes(int kind, std::initializer_list<std::int64_t> times) {
  std::vector<std::uint8_t> b{static_cast<std::uint8_t>(kind)};
  for (std::int64_t t : times) {
    // The cast to unsigned makes the shift of a negative time plain: -1 becomes eight bytes of
    // 255.
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(t) >> (8 * i)));
  }
  return b;
}

TEST(Messages, FieldsOutOfRangeAreRefused) {
  // Past the two kind rows, each row has its message's full length and one field out of range, so
  // a refusal comes from the range and not from the size. In the hello rows that is the fourth
  // byte, edition 3, or the fifth, role 0. The limits themselves decode in the round trip test, so
  // kMostInputDelay + 1 is the first delay refused.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"no such kind", bytesOf({0})},
      {"a kind past the last", bytesOf({12})},
      {"hello: no such edition", bytesOf({1, 1, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"hello: no such role", bytesOf({1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"refused: no such reason", bytesOf({5, 7})},
      {"start: a delay past the longest", withTimes(10, {kMostInputDelay + 1, 0, 0})},
      {"start: a delay before 0", withTimes(10, {-1, 0, 0})},
      {"start: before the clock's 0", withTimes(10, {0, -1, 0})},
      {"start: a round trip past the longest", withTimes(10, {0, 0, kMostRoundTrip + 1})},
      {"start: a round trip before 0", withTimes(10, {0, 0, -1})},
      {"pong: before the clock's 0", [] {
         // A pong carries a four-byte number before its time, so withTimes does not fit. The
         // number is 1, lowest byte first, and the eight bytes of 255 read as the time -1.
         std::vector<std::uint8_t> b{9, 1, 0, 0, 0};
         for (int i = 0; i < 8; ++i) b.push_back(255);
         return b;
       }()},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode(c.bytes)) << c.what;
  std::vector<std::uint8_t> huge(maxMessageBytes() + 1, 0);
  // A first byte of 0 is refused as no such kind, as the first row shows, so another kind is set
  // to leave the length as the reason.
  huge[0] = 6;
  EXPECT_FALSE(decode(huge)) << "longer than any message";
}

// A failed ASSERT in SetUp keeps the test body from running, so no code is made without crypto.
// GoogleTest builds a new fixture for each test, so changes to hello do not carry over.
class Handshake : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(startCrypto()); }
  Hello hello{kProtocolVersion, EditionId::English, Role::Player, patternNonce(1)};
};

TEST_F(Handshake, JoinCodesAreEightDigitsAsShownAndTyped) {
  const std::string code = makeJoinCode();
  // Four digits, a dash and four digits. The length must hold before code[4] is read.
  ASSERT_EQ(code.size(), 9u);
  EXPECT_EQ(code[4], '-');
  EXPECT_EQ(codeDigits(code)->size(), kJoinCodeDigits);
  // A dash, a space or nothing between the halves gives the same eight digits. Seven or nine
  // digits, a letter or an underscore give no code at all.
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
  // A copy with only the version changed, so the edition cannot be what turns it away.
  Hello older = hello;
  older.version = kProtocolVersion - 1;
  EXPECT_EQ(checkHello(older, EditionId::English), Refusal::OtherVersion);
  EXPECT_NE(describe(Refusal::OtherVersion), describe(Refusal::OtherEdition));
  // Only the words that tell the player what to do next are looked for, so the rest of the text
  // may be reworded.
  EXPECT_NE(describe(Refusal::OtherVersion).find("update the game"), std::string::npos);
  EXPECT_NE(describe(Refusal::WrongCode).find("code"), std::string::npos);
  EXPECT_NE(describe(Refusal::SeatTaken).find("--watch"), std::string::npos);
}

TEST(CommandLine, EveryFormParsesOrSaysWhy) {
  // A row is filled in order and stops at the last field that differs from the defaults, which are
  // what a command line leaves when an option is absent. To expect a delay of 50, a row must
  // therefore spell out the address, port, digits and mapping before it. The rows on either side
  // of a limit belong together: delays 1 and 1000 parse, 0 and 1001 do not.
  const struct {
    std::vector<std::string_view> args;
    std::optional<Mode> mode;  // nothing: an error
    const char* address = "";
    std::uint16_t port = 0;
    const char* digits = "";
    bool portMapping = true;
    std::optional<unsigned> delayMs = std::nullopt;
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
      {{"--host", "--delay", "50"}, Mode::Host, "", 0, "", true, 50},
      {{"--delay", "1000", "--host", "--port", "4000"}, Mode::Host, "", 4000, "", true, 1000},
      {{"--host", "--delay", "1"}, Mode::Host, "", 0, "", true, 1},
      {{"--host", "--delay", "0"}, std::nullopt},
      {{"--host", "--delay", "1001"}, std::nullopt},
      {{"--host", "--delay", "5ms"}, std::nullopt},
      {{"--host", "--delay", "-5"}, std::nullopt},
      {{"--host", "--delay"}, std::nullopt},
      {{"--join", "box", "--delay", "50"}, std::nullopt},
      {{"--delay", "50"}, std::nullopt},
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
    // The rows have no label, so the joined arguments name the one that failed.
    for (auto a : c.args) shown += std::string(a) + " ";
    const ParsedCommandLine parsed = parseCommandLine(c.args);
    if (!c.mode) {
      EXPECT_FALSE(parsed.line) << shown;
      EXPECT_FALSE(parsed.error.empty()) << shown;
      continue;
    }
    // The checks below read through parsed.line, so the test must end here if it is empty.
    ASSERT_TRUE(parsed.line) << shown << ": " << parsed.error;
    EXPECT_EQ(parsed.line->mode, *c.mode) << shown;
    EXPECT_EQ(parsed.line->address, c.address) << shown;
    // Port 0 stands for no port given. It cannot be mistaken for a typed one, as --port 0 is
    // refused.
    EXPECT_EQ(parsed.line->port, c.port) << shown;
    EXPECT_EQ(parsed.line->codeDigits, c.digits) << shown;
    EXPECT_EQ(parsed.line->portMapping, c.portMapping) << shown;
    EXPECT_EQ(parsed.line->delayMs, c.delayMs) << shown;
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
  // One colon with a bad port after it is a mistyped port, not an IPv6 address, and the error must
  // not send the player looking for another address.
  for (const char* target : {"box:", "box:x", "box:0"}) {
    const std::vector<std::string_view> args{"--join", target, "--code", "48217730"};
    EXPECT_EQ(parseCommandLine(args).error.find("IPv6"), std::string::npos) << target;
  }
}

TEST(CommandLine, TheJoinCommandNamesThePortOnlyWhenItIsNotTheDefault) {
  // Whole strings are compared because the player copies this line to join. The dashed code and
  // the address:port form are both ones the parser accepts in the table above.
  EXPECT_EQ(joinCommandText("ironfury", "11.219.0.1", kDefaultPort, "4821-7730"),
            "ironfury --join 11.219.0.1 --code 4821-7730");
  EXPECT_EQ(joinCommandText("ironfury_it", "10.0.0.5", 40001, "4821-7730"),
            "ironfury_it --join 10.0.0.5:40001 --code 4821-7730");
}

TEST(CommandLine, AJoiningPlayersCodeComesFromTheOptionTheEnvironmentOrATypedLine) {
  const CommandLine withCode{Mode::Join, "box", 0, "48217730", true, std::nullopt};
  const CommandLine without{Mode::Join, "box", 0, "", true, std::nullopt};
  // The sources are tried in order: option, environment, typed line. A bad code stops the search
  // instead of falling through, so 1111-222 in the environment is an error even with a good line
  // waiting to be typed. An empty variable counts as unset. The rows hold references to the two
  // command lines above, which must outlive them.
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
    // The callback stands in for the prompt and records that it was called, which shows whether
    // the player would have been interrupted. The flag is new for each row, so one row's prompt
    // cannot count for the next.
    const std::optional<std::string> code = joinCode(c.line, c.environment, [&] {
      asked = true;
      return c.typed;
    }, error);
    EXPECT_EQ(code, c.code) << c.what;
    // An error text must appear exactly when no code came back, so a caller can rely on either.
    EXPECT_EQ(error.empty(), c.code.has_value()) << c.what << ": " << error;
    // Nobody is asked when the code came another way.
    EXPECT_EQ(asked, c.line.codeDigits.empty() && !(c.environment && *c.environment)) << c.what;
  }
  EXPECT_NE(usageText("ironfury").find("ps"), std::string::npos);
  // Searching for the constant keeps the help text and the variable's name in step if the name
  // changes.
  EXPECT_NE(usageText("ironfury").find(kCodeVariable), std::string::npos);
  EXPECT_NE(usageText("ironfury").find("--delay MS"), std::string::npos);
}

}  // namespace
}  // namespace ironfury::net

// The time unit: a steady clock's nanoseconds turned into units, exact and without overflow.
#include <gtest/gtest.h>

#include "display/time.h"

namespace ironfury {
namespace {

TEST(Time, NanosecondsBecomeWholeUnitsRoundedDown) {
  struct Case {
    std::int64_t ns;
    Time units;  // by hand: ns x 59.659, rounded down
  };
  for (const Case& c : {Case{0, 0}, Case{1, 59}, Case{17, 1014}, Case{999, 59599}, Case{1000, 59659},
                        Case{1001, 59718}, Case{1'000'000'000, kTimeUnitsPerSecond},
                        Case{2'000'000'500, 2 * kTimeUnitsPerSecond + 29829},
                        // 100 days: ns x 59659 alone would overflow 64 bits
                        Case{8'640'000'000'000'000, 8'640'000 * kTimeUnitsPerSecond}}) {
    EXPECT_EQ(fromNanoseconds(c.ns), c.units) << c.ns;
  }
}

}  // namespace
}  // namespace ironfury

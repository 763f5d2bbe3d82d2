#include "sinks/DistinctCount.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Exact up to its bound, repeats counted once (the hash 0 too); an estimate
// within 3% beyond it, in a table whose size no longer grows.
TEST(DistinctCountTest, ExactThenEstimated) {
  struct stCase {
    size_t nExactMax;
    size_t nDistinct;
  };
  const stCase kCases[] = {{16, 0}, {16, 1}, {16, 16}, {16, 17}, {1000, 5000}, {100, 200000}};
  for (const stCase& c : kCases) {
    SCOPED_TRACE(std::to_string(c.nExactMax) + " " + std::to_string(c.nDistinct));
    CDistinctCount count(c.nExactMax);
    for (int nRound = 0; nRound < 2; ++nRound) {
      for (size_t i = 0; i < c.nDistinct; ++i) count.Add("198.51." + std::to_string(i));
    }
    EXPECT_EQ(c.nDistinct <= c.nExactMax, count.IsExact());
    if (count.IsExact()) {
      EXPECT_EQ(c.nDistinct, count.Count());
    } else {
      EXPECT_NEAR(static_cast<double>(c.nDistinct), static_cast<double>(count.Count()),
                  0.03 * static_cast<double>(c.nDistinct));
    }
  }
  CDistinctCount zero(4);
  zero.AddHash(0);
  zero.AddHash(0);
  zero.AddHash(1);
  EXPECT_EQ(2u, zero.Count());
}

}  // namespace

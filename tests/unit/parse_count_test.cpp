/*
 * Checks parse_count against a table of texts: whitespace and then one sign may lead, digits count
 * up to the first other character, and no digits there gives 0.
 */
#include <gtest/gtest.h>

#include "layout/split_layout.hpp"

namespace {

struct Case {
  const char* text;
  std::int32_t value;
};

class ParseCount : public testing::TestWithParam<Case> {};

TEST_P(ParseCount, ConvertsLikeTheDocumentedRule) {
  EXPECT_EQ(parse_count(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Texts out of range clamp to the nearer 32-bit limit. The lowest is written -2147483647 - 1
// because the literal 2147483648 does not fit a 32-bit int before the minus applies.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseCount,
    testing::Values(Case{"12", 12}, Case{"0", 0}, Case{"", 0}, Case{"abc", 0}, Case{"x5", 0},
                    Case{"+2", 2}, Case{"-6", -6}, Case{"3x", 3}, Case{"4 5", 4},
                    Case{" \t\n\v\f\r7", 7}, Case{"+-3", 0}, Case{"--3", 0}, Case{"- 3", 0},
                    Case{"0012", 12}, Case{"2147483647", 2147483647},
                    Case{"2147483648", 2147483647}, Case{"99999999999999999999999", 2147483647},
                    Case{"-2147483648", -2147483647 - 1}, Case{"-2147483649", -2147483647 - 1},
                    Case{"-99999999999999999999999", -2147483647 - 1}, Case{"1e3", 1},
                    Case{"0x10", 0}));

}  // namespace

/*
 * Checks credit_sector_score against a table of labels and their expected scores, one
 * parameterised test per case.
 */
#include "core/credit_score.hpp"

#include <ostream>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

struct Case {
    const char* label;
    std::int64_t score;
};

// Lets gtest print a failing case as its label and expected score.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.label << "\" -> " << c.score; }

class CreditScore : public ::testing::TestWithParam<Case> {};

TEST_P(CreditScore, Scores) { EXPECT_EQ(credit_sector_score(GetParam().label), GetParam().score); }

// "AA+" scores 2 × 200000 + 100 + 100000 − 3 characters = 500097. "Total" matches no summary
// label, since the comparison is exact, and has no letters A to D, so it scores 100000 − 5.
// "城投-AA+" counts six characters, not its byte count.
INSTANTIATE_TEST_SUITE_P(
    Labels, CreditScore,
    ::testing::Values(Case{"AAA", 699997}, Case{"AA+", 500097}, Case{"AA", 499998},
                      Case{"AA-", 499897}, Case{"A+", 300098}, Case{"A", 299999},
                      Case{"A-1", 299897}, Case{"BBB", 159997}, Case{"CCC", 105997},
                      Case{"D", 100199}, Case{"total", -3}, Case{"汇总", -3}, Case{"other", -2},
                      Case{"其他", -2}, Case{"无评级", -2}, Case{"cash", -1}, Case{"现金", -1},
                      Case{"Total", 99995}, Case{"城投-AA+", 499994}, Case{"金融债", 99997},
                      Case{"aaa", 99997}, Case{"", 100000}));

}  // namespace
}  // namespace kestrum::core

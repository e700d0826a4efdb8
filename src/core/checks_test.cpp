// Every kernel refuses inputs that do not fit together before it reads them, in every build.
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bhb.hpp"
#include "core/bond_weighting.hpp"
#include "core/brinson.hpp"
#include "core/campisi.hpp"
#include "core/checks.hpp"
#include "core/classification.hpp"
#include "core/decomposition.hpp"
#include "core/factor_exposure.hpp"
#include "core/grouping.hpp"
#include "core/hedging.hpp"
#include "core/index_returns.hpp"
#include "core/linking.hpp"
#include "core/panel_ops.hpp"
#include "core/stats.hpp"
#include "core/virtual_holdings.hpp"

namespace kestrum::core {
namespace {

using Codes = std::vector<std::int64_t>;
using Values = std::vector<double>;

// A named call that must throw; the lambda at the instantiation turns the name into the test's
// suffix.
struct Misfit {
    std::string name;
    std::function<void()> call;
};

// Three dates by two categories, and the same panel one date short.
const Panel kPanel(3, 2, 0.01);
// kShort has one row fewer than kPanel, so a kernel that needs matching date counts sees 2 rows
// against 3.
const Panel kShort(2, 2, 0.01);
// kThree and kTwo give a length mismatch wherever one is passed where the other's length is
// expected.
const Values kThree{0.1, 0.2, 0.3};
const Values kTwo{0.1, 0.2};

// Builds a HoldingGroup over the given rows with a single id and day of 0. The gather_returns and
// divide_by_weights cases then differ only in the rows they point to.
HoldingGroup group_of_rows(std::vector<std::size_t> rows) {
    HoldingGroup group;
    group.rows = std::move(rows);
    group.ids = {0};
    group.days = {0};
    return group;
}

// Entries pair inputs that disagree: a two-row panel beside three-row ones, two values beside
// three, or a code at or past the count it indexes. For example, label_sums_code passes label 1
// with n_labels 1, which require_code_or_none rejects. The parameterised test expects
// ShapeMismatch from every entry.
const std::vector<Misfit> kMisfits{
    {"linking", [] { linking_coefficients(kThree, kTwo); }},
    {"bhb_allocation_panel", [] { bhb_allocation(kPanel.view(), kShort.view(), kPanel.view(), kThree); }},
    {"bhb_allocation_linking", [] { bhb_allocation(kPanel.view(), kPanel.view(), kPanel.view(), Values{}); }},
    {"bhb_selection_panel", [] { bhb_selection(kPanel.view(), kShort.view(), kPanel.view(), kThree, kThree); }},
    {"bhb_selection_linking", [] { bhb_selection(kPanel.view(), kPanel.view(), kPanel.view(), kThree, kTwo); }},
    {"scaled_rows", [] { scaled_rows(kPanel.view(), kTwo); }},
    {"substitute_unheld_returns",
     [] {
         // kPanel and kShort are const, so mutable copies are made for the two output panels; rb
         // is the short one.
         Panel rp = kPanel, rb = kShort;
         substitute_unheld_returns(kPanel.view(), kPanel.view(), rp, rb);
     }},
    {"risk_contributions", [] { risk_contributions(kPanel.view(), kTwo, 1.0); }},
    {"sample_cov", [] { sample_cov(kThree, kTwo); }},
    {"label_sums_length", [] { label_sums(Codes{0, 0, 0}, Codes{0, 0}, kThree, kThree, 1, 1); }},
    {"label_sums_code", [] { label_sums(Codes{0, 1, 0}, Codes{0, 0, 0}, kThree, kThree, 1, 1); }},
    {"exposure_sums_row", [] { exposure_sums(Codes{0, 0, 0}, Codes{0, 0, 2}, kPanel.view(), kThree, kThree, 1); }},
    {"exposure_sums_own_column", [] { exposure_sums(Codes{0, 0, 0}, {}, kPanel.view(), kThree, kThree, 1); }},
    {"merge_weighted",
     [] {
         // Copies give merge_weighted the mutable spans it writes to. weight and ret match at
         // three values, so the check on other_weight (two values) is the one that fails.
         Values w = kThree, r = kThree;
         merge_weighted(w, r, kTwo, kThree);
     }},
    {"gather_rows", [] { gather_rows(kPanel.view(), Codes{0, 3}, 0.0); }},
    {"gather_columns", [] { gather_columns(kPanel.view(), Codes{2}, 0.0); }},
    {"gather_row", [] { gather(kPanel.view(), Codes{0, 3}, Codes{0}); }},
    {"gather_column", [] { gather(kPanel.view(), Codes{0}, Codes{-1, 2}); }},
    {"forward_fill_by_group",
     [] {
         // A mutable copy of the panel, since the fill writes into it.
         Panel p = kPanel;
         forward_fill_by_group(p, Codes{0}, 1);
     }},
    {"forward_fill_rows",
     [] {
         Codes rows{0, 1};
         forward_fill_rows(rows, Codes{0, 1}, 1);
     }},
    {"match_pairs", [] { match_pairs(Codes{0, 1}, Codes{0}, Codes{0}, Codes{0}); }},
    {"linked_sum", [] { linked_sum(kThree, kTwo); }},
    {"period_returns", [] { period_returns(kThree, kThree, kThree, kThree, kThree, kThree, kTwo); }},
    {"weighted_row_sums", [] { weighted_row_sums(kPanel.view(), kShort.view()); }},
    {"group_sums_length", [] { group_sums(Codes{0, 0, 0}, kThree, kTwo, 1); }},
    {"group_sums_code", [] { group_sums(Codes{0, 1, 0}, kThree, kThree, 1); }},
    {"add_values",
     [] {
         // kThree is const, so the accumulator is a mutable copy; its three values meet only two
         // to add.
         Values acc = kThree;
         add_values(acc, kTwo);
     }},
    {"add_weighted",
     [] {
         // Here the accumulator is the shorter side, two values against three.
         Values acc = kTwo;
         add_weighted(acc, kThree, 0.5);
     }},
    {"valuation_returns", [] { valuation_returns(Codes{0, 1}, kThree, 0, Codes{1}); }},
    {"remap", [] { remap(Codes{0, 2}, Codes{5, 6}); }},
    {"used_codes", [] { used_codes(Codes{0, 2}, 2); }},
    {"split_holdings_length", [] { split_holdings(Codes{0, 0}, 1, Codes{0}, Codes{0, 0}, Codes{0, 0}, 1, 1); }},
    {"split_holdings_day", [] { split_holdings(Codes{0, 0}, 1, Codes{0, 0}, Codes{0, 0}, Codes{0, 1}, 1, 1); }},
    {"gather_returns_table",
     [] {
         // This case differs from the next only in its group rows {0, 1} and in Codes{3}, a
         // position past kPanel's three rows.
         Values out(2);
         gather_returns(group_of_rows({0, 1}), Codes{0, 0}, Codes{0, 0}, kPanel.view(), Codes{3}, Codes{0}, 1, 1,
                        out);
     }},
    {"gather_returns_row",
     [] {
         // Here the position is valid, but the group's row 2 lies past the two-entry code arrays.
         Values out(2);
         gather_returns(group_of_rows({0, 2}), Codes{0, 0}, Codes{0, 0}, kPanel.view(), Codes{0}, Codes{0}, 1, 1,
                        out);
     }},
    {"divide_by_weights",
     [] {
         // The group points at row 2 while only two weights are given.
         Values out(3);
         divide_by_weights(group_of_rows({0, 2}), kTwo, out);
     }},
    {"group_rows", [] { group_rows(Codes{0, 2}, 2); }},
    {"sort_within_groups",
     [] {
         // group_rows gets valid codes here. The misfit is sort_within_groups receiving two codes
         // for three grouped rows.
         RowGroups groups = group_rows(Codes{0, 1, 0}, 2);
         sort_within_groups(groups, Codes{0, 1});
     }},
    // Bond weighting: joined rows that point outside their tables.
    {"weighted_rows_row", [] { weighted_rows(Codes{0, 3}, kTwo, kPanel.view()); }},
    {"weighted_rows_weight", [] { weighted_rows(Codes{0, 1}, kThree, kPanel.view()); }},
    {"weighted_date_sums_date", [] { weighted_date_sums(Codes{0, 2}, Codes{0, 1}, kTwo, kPanel.view(), 2); }},
    {"bucket_tables_date", [] { bucket_tables(Codes{0, 2}, Codes{0, 1}, kTwo, kTwo, kPanel.view(), 2); }},
    {"bucket_tables_row", [] { bucket_tables(Codes{0, 1}, Codes{0, 3}, kTwo, kTwo, kPanel.view(), 2); }},
    {"bucket_tables_spread", [] { bucket_tables(Codes{0, 1}, Codes{0, 1}, kTwo, kThree, kPanel.view(), 2); }},
    {"linked_sums_group", [] { linked_sums(Codes{0, 0, 2}, Codes{0, 0, 0}, kTwo, kPanel.view(), 2); }},
    {"linked_sums_link", [] { linked_sums(Codes{0, 0, 0}, Codes{0, 0, 2}, kTwo, kPanel.view(), 2); }},
    {"linked_sums_values", [] { linked_sums(Codes{0, 0}, Codes{0, 0}, kTwo, kPanel.view(), 2); }},
    // Campisi: records of groups that do not exist, panels that do not fit together.
    {"previous_in_group", [] { previous_in_group(Codes{0, 2}, 2); }},
    {"valuation_changes_previous", [] { valuation_changes(Codes{-1, 2}, kTwo, kTwo, kTwo, kTwo); }},
    {"valuation_changes_length", [] { valuation_changes(Codes{-1, 0}, kTwo, kThree, kTwo, kTwo); }},
    {"complete_ratings_group",
     [] { complete_ratings(Codes{0, -1}, 1, Codes{0, 1}, Codes{0, 0}, std::vector<char>{1}); }},
    {"complete_ratings_candidates",
     [] { complete_ratings(Codes{0, 0}, 1, Codes{0, 1}, Codes{0, 0}, std::vector<char>{}); }},
    {"downgraded_groups_rating",
     [] {
         const CompletedRatings completed{Codes{0, 3}, std::vector<char>{1}};
         downgraded_groups(Codes{0, 0}, 1, Codes{0, 1}, completed, Codes{5, 4});
     }},
    {"income_terms", [] { income_terms(kPanel.view(), kShort.view(), kPanel.view()); }},
    {"price_effect", [] { price_effect(kPanel.view(), kShort.view()); }},
    {"shift_effect", [] { shift_effect(kPanel.view(), kTwo); }},
    {"filled_difference", [] { filled_difference(kPanel.view(), kShort.view()); }},
    {"difference", [] { difference(kShort.view(), kPanel.view()); }},
    {"bucket_accumulation_labels",
     [] { bucket_accumulation(kPanel.view(), Codes{0, 0, 0}, 1, kPanel.view(), kPanel.view()); }},
    {"bucket_accumulation_label_code",
     [] { bucket_accumulation(kPanel.view(), Codes{0, 0, 0, 0, 0, 1}, 1, kPanel.view(), kPanel.view()); }},
    {"bucket_accumulation_spread",
     [] { bucket_accumulation(kPanel.view(), Codes{0, 0, 0, 0, 0, 0}, 1, kShort.view(), kPanel.view()); }},
    // Hedging and factor exposure.
    {"signed_weight_sums", [] { signed_weight_sums(Codes{0, 3}, kTwo, 3); }},
    {"weighted_cells", [] { weighted_cells(kPanel.view(), kPanel.view(), Codes{0, 1, 3}, Codes{0, 1}); }},
    {"looked_through_weights_date",
     [] {
         // row_date holds 5, the date code the case is named for. std::span(&table, 1) passes the
         // single table as a one-element span.
         const Codes row_date{0, 5}, col_stock{0, 1, 2};
         const LookThroughTable table{kPanel.view(), kTwo, row_date, col_stock};
         looked_through_weights(std::span(&table, 1), {}, 3, 3);
     }},
    {"industry_returns", [] { industry_returns(kPanel.view(), Codes{0, 3, 1}, kPanel.view()); }},
    {"daily_factor_sums_day",
     [] {
         // day holds 4, the day code the case is named for.
         const Codes stock{0, 0, -1}, day{0, 1, 4}, reported{0, 1, 2};
         const ExposureRows exposures{stock, day, reported, kPanel.view()};
         daily_factor_sums(exposures, HoldingRows{}, 1, 2, {});
     }},
};

// An empty fixture; the cases come from kMisfits.
class Misfits : public testing::TestWithParam<Misfit> {};

// Only ShapeMismatch passes: an OutOfRange, another exception, or no throw fails the case.
TEST_P(Misfits, AreRefused) { EXPECT_THROW(GetParam().call(), ShapeMismatch); }

// Names must stay unique and consist of letters, digits and underscores, as googletest requires of
// parameter names.
INSTANTIATE_TEST_SUITE_P(Kernels, Misfits, testing::ValuesIn(kMisfits),
                         [](const testing::TestParamInfo<Misfit>& info) { return info.param.name; });

TEST(Checks, MessagesNameWhatDoesNotFit) {
    try {
        linking_coefficients(kThree, kTwo);
        FAIL();
    } catch (const ShapeMismatch& e) {
        // throw_length_mismatch builds this text from the input's label, its count and the
        // expected count. The kernel checks its second input against the length of its first.
        EXPECT_STREQ(e.what(), "b_returns has 2 values, expected 3");
    }
}

// integer_within rejects a value before any conversion to int64, so no out-of-range cast happens.
TEST(Checks, IntegersAreTakenOnlyWithinTheirRange) {
    EXPECT_EQ(integer_within(3.0, 1, 10), 3);
    // -0.0 compares equal to 0 and to its own trunc, so it is accepted as 0.
    EXPECT_EQ(integer_within(-0.0, 0, 0), 0);
    // 0 and 11 sit just outside [1, 10], and 2.5 is a fraction. The values ±1e300 and 9.3e18
    // exceed the range, and 9.3e18 also exceeds the largest int64. kMissing and infinity fail the
    // range comparison.
    for (const double outside : {0.0, 11.0, 2.5, 1e300, -1e300, 9.3e18, kMissing,
                                 std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(integer_within(outside, 1, 10).has_value()) << outside;
    }
    EXPECT_THROW(require_integer_within("the count", 1e300, 1, 10), OutOfRange);
    EXPECT_THROW(require_date("the date", kNoDate), OutOfRange);
    try {
        require_integer_within("the count", 2.5, 1, 10);
        FAIL();
    } catch (const OutOfRange& e) {
        // std::to_string prints a double with six decimals, hence 2.500000.
        EXPECT_STREQ(e.what(), "the count is 2.500000, not a whole number from 1 to 10");
    }
}

TEST(Checks, FirstRowOutOfOrderWithinItsGroup) {
    constexpr std::int64_t kSkip = -99;
    // Two groups interleaved, each ascending; a missing key and a row without a group take no part.
    EXPECT_EQ(first_descending_row(Codes{0, 1, 0, -1, 1, 0}, Codes{1, 5, 2, 0, kSkip, 2}, 2, kSkip), -1);
    // Group 1 goes 5 then 4, so row 3 is the first to descend.
    EXPECT_EQ(first_descending_row(Codes{0, 1, 0, 1}, Codes{1, 5, 2, 4}, 2, kSkip), 3);
    // With no rows the loop never runs, and the result is -1.
    EXPECT_EQ(first_descending_row({}, {}, 0, kSkip), -1);
    // Group code 2 with n_groups 2 fails require_code.
    EXPECT_THROW(first_descending_row(Codes{0, 2}, Codes{1, 2}, 2, kSkip), ShapeMismatch);
    // Two groups against one key fail the length check before any row is read.
    EXPECT_THROW(first_descending_row(Codes{0, 1}, Codes{1}, 2, kSkip), ShapeMismatch);
}

}  // namespace
}  // namespace kestrum::core

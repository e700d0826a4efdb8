#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/panel.hpp"

namespace kestrum::core {

// The rows of one asset-type group and the keys its daily-return table is asked for.
struct HoldingGroup {
    std::vector<std::size_t> rows;   // positions in the holdings, in holdings order
    std::vector<std::int64_t> ids;   // distinct identifier codes, in order of first appearance
    std::vector<std::int64_t> days;  // distinct return-day codes, ascending
};

// Two position dates of one group that move to the same return day.
struct ReturnDayClash : std::runtime_error {
    std::int64_t first_position_day, second_position_day;
    ReturnDayClash(std::int64_t first, std::int64_t second)
        : std::runtime_error("two position dates move to one return day"),
          first_position_day(first), second_position_day(second) {}
};

// Splits holdings into `n_groups` groups by the group number of each row (rows numbered outside
// [0, n_groups) belong to none). `position_day` and `return_day` are the row's date codes before
// and after the move to the next trading day; ReturnDayClash when one group has two position
// dates with one return day.
std::vector<HoldingGroup> split_holdings(std::span<const std::int64_t> group_of_row,
                                         std::size_t n_groups,
                                         std::span<const std::int64_t> id_code,
                                         std::span<const std::int64_t> position_day,
                                         std::span<const std::int64_t> return_day,
                                         std::size_t n_ids, std::size_t n_days);

// Writes each group row's return into out[row]: the cell of `table` at the row of its return day
// and the column of its identifier. `table_row` and `table_col` give, by position in group.days
// and group.ids, where the table holds them.
void gather_returns(const HoldingGroup& group, std::span<const std::int64_t> id_code,
                    std::span<const std::int64_t> return_day, PanelView table,
                    std::span<const std::int64_t> table_row, std::span<const std::int64_t> table_col,
                    std::size_t n_ids, std::size_t n_days, std::span<double> out);

// out[row] /= weights[row] over the group's rows: a contribution turned into a return.
void divide_by_weights(const HoldingGroup& group, std::span<const double> weights,
                       std::span<double> out);

}  // namespace kestrum::core

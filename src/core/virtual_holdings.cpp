/*
 * Groups holding rows and fetches their returns from per-group tables. split_holdings assigns each
 * row to its group, collecting the group's distinct identifiers in first-seen order and its return
 * days in ascending order, and rejects a return day reached from two position days. gather_returns
 * maps each identifier and day through lookup vectors to a column and row of the group's table and
 * copies one cell per row into out. divide_by_weights then divides those cells in place. A group's
 * rows index the same holdings arrays passed to the later calls.
 */
#include "core/virtual_holdings.hpp"

#include <algorithm>
#include <cstdint>

#include "core/checks.hpp"

namespace kestrum::core {

std::vector<HoldingGroup> split_holdings(std::span<const std::int64_t> group_of_row,
                                         std::size_t n_groups,
                                         std::span<const std::int64_t> id_code,
                                         std::span<const std::int64_t> position_day,
                                         std::span<const std::int64_t> return_day,
                                         std::size_t n_ids, std::size_t n_days) {
    // Every per-row array must match group_of_row in length, since all are read by the same row
    // index.
    require_length("id_code", id_code.size(), group_of_row.size());
    require_length("position_day", position_day.size(), group_of_row.size());
    require_length("return_day", return_day.size(), group_of_row.size());
    std::vector<HoldingGroup> groups(n_groups);
    // Each group's rows are taken in one piece: growing them row by row copies them over and over.
    std::vector<std::size_t> n_rows(n_groups, 0);
    // Rows outside [0, n_groups) are skipped here and in the main loop alike.
    for (const std::int64_t g : group_of_row) {
        if (g >= 0 && static_cast<std::size_t>(g) < n_groups) ++n_rows[static_cast<std::size_t>(g)];
    }
    for (std::size_t g = 0; g < n_groups; ++g) groups[g].rows.reserve(n_rows[g]);
    // Per group: which identifiers it has met, and which position date each return day came from.
    std::vector<std::vector<bool>> seen_id(n_groups);
    std::vector<std::vector<std::int64_t>> origin(n_groups);
    for (std::size_t row = 0; row < group_of_row.size(); ++row) {
        if (group_of_row[row] < 0 || static_cast<std::size_t>(group_of_row[row]) >= n_groups) continue;
        const auto g = static_cast<std::size_t>(group_of_row[row]);
        HoldingGroup& group = groups[g];
        // The scratch vectors of a group are sized only when it meets its first row, so groups
        // without rows allocate nothing.
        if (group.rows.empty()) {
            seen_id[g].assign(n_ids, false);
            origin[g].assign(n_days, -1);
        }
        // position_day is only stored and compared, never used as an index, so only these two
        // codes are checked.
        require_code("id_code", id_code[row], n_ids);
        require_code("return_day", return_day[row], n_days);
        group.rows.push_back(row);
        const auto id = static_cast<std::size_t>(id_code[row]);
        if (!seen_id[g][id]) {
            seen_id[g][id] = true;
            group.ids.push_back(id_code[row]);
        }
        // Holds the position day first seen for this return day, or -1. For example, position days
        // 0 then 1 both moving to return day 0 throw ReturnDayClash(0, 1).
        std::int64_t& from = origin[g][static_cast<std::size_t>(return_day[row])];
        if (from < 0) {
            from = position_day[row];
        } else if (from != position_day[row]) {
            throw ReturnDayClash(from, position_day[row]);
        }
    }
    // Scanning origin by index lists the days in ascending order. A group without rows has an
    // empty origin and so no days.
    for (std::size_t g = 0; g < n_groups; ++g) {
        for (std::size_t day = 0; day < origin[g].size(); ++day)
            if (origin[g][day] >= 0) groups[g].days.push_back(static_cast<std::int64_t>(day));
    }
    return groups;
}

void gather_returns(const HoldingGroup& group, std::span<const std::int64_t> id_code,
                    std::span<const std::int64_t> return_day, PanelView table,
                    std::span<const std::int64_t> table_row, std::span<const std::int64_t> table_col,
                    std::size_t n_ids, std::size_t n_days, std::span<double> out) {
    require_length("id_code", id_code.size(), out.size());
    require_length("return_day", return_day.size(), out.size());
    require_length("table_col", table_col.size(), group.ids.size());
    require_length("table_row", table_row.size(), group.days.size());
    // Lookup vectors from identifier and day codes to table columns and rows. A code that the
    // group does not list keeps -1.
    std::vector<std::int64_t> col_of_id(n_ids, -1), row_of_day(n_days, -1);
    for (std::size_t k = 0; k < group.ids.size(); ++k) {
        require_code("group ids", group.ids[k], n_ids);
        require_code("table_col", table_col[k], table.cols);
        col_of_id[static_cast<std::size_t>(group.ids[k])] = table_col[k];
    }
    for (std::size_t k = 0; k < group.days.size(); ++k) {
        require_code("group days", group.days[k], n_days);
        require_code("table_row", table_row[k], table.rows);
        row_of_day[static_cast<std::size_t>(group.days[k])] = table_row[k];
    }
    for (const std::size_t row : group.rows) {
        // Each group row must index out. id_code and return_day have the same length, so it
        // indexes them too.
        require_code("rows", static_cast<std::int64_t>(row), out.size());
        require_code("return_day", return_day[row], n_days);
        require_code("id_code", id_code[row], n_ids);
        const std::int64_t r = row_of_day[static_cast<std::size_t>(return_day[row])];
        const std::int64_t c = col_of_id[static_cast<std::size_t>(id_code[row])];
        require_code("return days of the rows", r, table.rows);
        require_code("identifiers of the rows", c, table.cols);
        // In the test, row 0 has id 1 and day 0. Day 0 maps to table row 1 and id 1 to column 1,
        // so it reads 0.2.
        out[row] = table(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
    }
}

void divide_by_weights(const HoldingGroup& group, std::span<const double> weights,
                       std::span<double> out) {
    for (const std::size_t row : group.rows) {
        // The index is checked against the shorter of the two spans. A zero weight gives an
        // infinity or NaN, not an error.
        require_code("rows", static_cast<std::int64_t>(row), std::min(weights.size(), out.size()));
        out[row] /= weights[row];
    }
}

}  // namespace kestrum::core

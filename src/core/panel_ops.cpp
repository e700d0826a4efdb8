/*
 * Implements panel operations over column-major storage, where column j is one contiguous run of
 * rows values. These are gathers onto new positions, in-place NaN filling, per-column reductions,
 * row scaling, weighted row sums, element-wise accumulation, and listing of non-NaN cells. Inputs
 * are read through PanelView and outputs are built as Panel. In the gathers, a negative index
 * leaves the fill value in place.
 */
#include "core/panel_ops.hpp"

#include <algorithm>
#include <cmath>

#include "core/checks.hpp"

namespace kestrum::core {

Panel gather_rows(PanelView source, std::span<const std::int64_t> rows, double fill) {
    // Each code is checked against source.rows before the output is allocated. The loop below
    // treats a negative code as a row left at fill.
    for (const std::int64_t row : rows) require_code_or_none("rows", row, source.rows);
    Panel out(rows.size(), source.cols, fill);
    // Columns are the outer loop, so writes into out run down one contiguous column. A row index
    // may repeat, which copies the same source row twice.
    for (std::size_t j = 0; j < source.cols; ++j) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] >= 0) out(i, j) = source(static_cast<std::size_t>(rows[i]), j);
        }
    }
    return out;
}

Panel gather_columns(PanelView source, std::span<const std::int64_t> columns, double fill) {
    Panel out(source.rows, columns.size(), fill);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        require_code_or_none("columns", columns[i], source.cols);
        // A negative column keeps the fill that the constructor wrote. Any other column is copied
        // as one contiguous block.
        if (columns[i] < 0) continue;
        const auto from = source.column(static_cast<std::size_t>(columns[i]));
        std::copy(from.begin(), from.end(), out.column(i).begin());
    }
    return out;
}

Panel gather(PanelView source, std::span<const std::int64_t> row_from, std::span<const std::int64_t> col_from,
             double fill) {
    for (const std::int64_t row : row_from) require_code_or_none("row_from", row, source.rows);
    for (const std::int64_t col : col_from) require_code_or_none("col_from", col, source.cols);
    Panel out(row_from.size(), col_from.size(), fill);
    for (std::size_t j = 0; j < col_from.size(); ++j) {
        // For row_from {1, -1, 0} and col_from {1, 0, -1} on source columns [1, 2] and [3, 4],
        // output column 0 is [4, fill, 3] and column 2 is all fill.
        if (col_from[j] < 0) continue;
        const auto from = source.column(static_cast<std::size_t>(col_from[j]));
        auto to = out.column(j);
        for (std::size_t i = 0; i < row_from.size(); ++i) {
            if (row_from[i] >= 0) to[i] = from[static_cast<std::size_t>(row_from[i])];
        }
    }
    return out;
}

void fill_missing(Panel& panel, double value) {
    for (double& x : panel.values) {
        if (std::isnan(x)) x = value;
    }
}

void forward_fill(Panel& panel, double lead) {
    for (std::size_t j = 0; j < panel.cols; ++j) {
        // Each column restarts from lead, so a value never carries into the next column. [NaN,
        // 0.3, NaN, 0.5] with lead 0 becomes [0, 0.3, 0.3, 0.5].
        double last = lead;
        for (double& cell : panel.column(j)) {
            if (std::isnan(cell)) {
                cell = last;
            } else {
                last = cell;
            }
        }
    }
}

std::vector<double> column_sums(PanelView panel) {
    std::vector<double> sums(panel.cols, 0.0);
    for (std::size_t j = 0; j < panel.cols; ++j) {
        for (double v : panel.column(j)) {
            if (!std::isnan(v)) sums[j] += v;
        }
    }
    return sums;
}

std::vector<double> column_means(PanelView panel) {
    std::vector<double> means(panel.cols, kMissing);
    // With no rows, the early return keeps the missing values the vector was built with.
    if (panel.rows == 0) return means;
    for (std::size_t j = 0; j < panel.cols; ++j) {
        double sum = 0.0;
        // NaN cells are not skipped here, so one missing cell makes its column's mean NaN. The
        // divisor is always the full row count.
        for (double v : panel.column(j)) sum += v;
        means[j] = sum / static_cast<double>(panel.rows);
    }
    return means;
}

Panel scaled_rows(PanelView panel, std::span<const double> factors) {
    require_length("factors", factors.size(), panel.rows);
    Panel out(panel.rows, panel.cols);
    for (std::size_t j = 0; j < panel.cols; ++j) {
        for (std::size_t t = 0; t < panel.rows; ++t) out(t, j) = panel(t, j) * factors[t];
    }
    return out;
}

std::vector<double> weighted_row_sums(PanelView weights, PanelView returns) {
    require_shape("returns", returns, weights.rows, weights.cols);
    std::vector<double> sums(weights.rows, 0.0);
    for (std::size_t c = 0; c < weights.cols; ++c) {
        const auto w = weights.column(c);
        const auto r = returns.column(c);
        for (std::size_t t = 0; t < weights.rows; ++t) {
            const double product = w[t] * r[t];
            // The product is NaN when the weight or the return is missing, or for 0 times
            // infinity. Such a product is left out of the row's sum.
            if (!std::isnan(product)) sums[t] += product;
        }
    }
    return sums;
}

void add_values(std::span<double> acc, std::span<const double> values) {
    require_length("values", values.size(), acc.size());
    // There is no NaN test, so a missing value on either side turns that accumulator entry NaN for
    // every later call.
    for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += values[i];
}

void add_weighted(std::span<double> acc, std::span<const double> member, double weight) {
    require_length("member", member.size(), acc.size());
    for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += weight * member[i];
}

Cells present_cells(PanelView panel) {
    Cells cells;
    // Rows are the outer loop, so cells come out row by row even though each row is strided across
    // the column-major storage.
    for (std::size_t r = 0; r < panel.rows; ++r) {
        for (std::size_t c = 0; c < panel.cols; ++c) {
            const double value = panel(r, c);
            if (std::isnan(value)) continue;
            cells.rows.push_back(static_cast<std::int64_t>(r));
            cells.cols.push_back(static_cast<std::int64_t>(c));
            cells.values.push_back(value);
        }
    }
    return cells;
}

}  // namespace kestrum::core

/*
 * Lays a long table's records onto a column-major rows-by-cols panel. cell_layout computes each
 * record's flat cell once and flags the first cell taken twice. scatter and scatter_codes then
 * reuse that layout to place doubles or integer codes by record index, filling cells without a
 * record. The layout must therefore be built before either scatter.
 */
#include "core/panel.hpp"
#include "core/reshape.hpp"

#include <limits>

namespace kestrum::core {

namespace {
// Marks a cell that no record has taken yet.
constexpr std::size_t kFree = std::numeric_limits<std::size_t>::max();
}  // namespace

CellLayout cell_layout(std::span<const std::int64_t> row_codes, std::size_t rows,
                       std::span<const std::int64_t> col_codes, std::size_t cols) {
    CellLayout layout{rows, cols, std::vector<std::size_t>(row_codes.size()), std::nullopt};
    std::vector<std::size_t> owner(rows * cols, kFree);
    for (std::size_t i = 0; i < row_codes.size(); ++i) {
        const std::size_t cell =
            static_cast<std::size_t>(col_codes[i]) * rows + static_cast<std::size_t>(row_codes[i]);
        layout.cells[i] = cell;
        // Only the first repeat is recorded. Later records still overwrite owner, and scatter
        // writes in record order, so the last record's value wins.
        if (owner[cell] != kFree && !layout.duplicate) layout.duplicate = i;
        owner[cell] = i;
    }
    return layout;
}

Panel scatter(const CellLayout& layout, std::span<const double> values) {
    Panel panel(layout.rows, layout.cols, kMissing);
    for (std::size_t i = 0; i < layout.cells.size(); ++i) panel.values[layout.cells[i]] = values[i];
    return panel;
}

std::vector<std::int64_t> scatter_codes(const CellLayout& layout, std::span<const std::int64_t> codes,
                                        std::int64_t absent) {
    std::vector<std::int64_t> panel(layout.rows * layout.cols, absent);
    for (std::size_t i = 0; i < layout.cells.size(); ++i) panel[layout.cells[i]] = codes[i];
    return panel;
}

}  // namespace kestrum::core

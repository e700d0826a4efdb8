#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace kestrum::core {

// Where each record of a long table lands in its rows-by-columns panel: cell = col * rows + row.
// Built from the two label codes of every record; `duplicate` holds the first record whose cell an
// earlier record already took, since such a table has no single panel.
struct CellLayout {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<std::size_t> cells;
    std::optional<std::size_t> duplicate;
};
CellLayout cell_layout(std::span<const std::int64_t> row_codes, std::size_t rows,
                       std::span<const std::int64_t> col_codes, std::size_t cols);

// The records' values spread over the panel; cells without a record are NaN.
Panel scatter(const CellLayout& layout, std::span<const double> values);
// The same for integer codes; cells without a record get `absent`.
std::vector<std::int64_t> scatter_codes(const CellLayout& layout, std::span<const std::int64_t> codes,
                                        std::int64_t absent);

}  // namespace kestrum::core

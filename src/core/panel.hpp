#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kestrum::core {

// The missing value of every table and series the core reads or writes: NaN, as pandas marks a
// missing float.
inline constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// A missing value counted as 0, as pandas' fillna(0) counts it.
inline double zero_if_missing(double value) { return std::isnan(value) ? 0.0 : value; }

// An empty vector with room for `n` values. A large table is written once, right after it is
// allocated: on huge pages that takes a page fault per 2 MiB instead of per 4 KiB, which for
// tables of a few million cells costs more than writing them.
inline std::vector<double> reserved_values(std::size_t n) {
    std::vector<double> values;
    values.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
    const auto start = reinterpret_cast<std::uintptr_t>(values.data());
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + n * sizeof(double)) & ~(kHugePage - 1);
    // Advice only: where the kernel declines it, the pages are the ordinary ones.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
    return values;
}

// A dates-by-categories panel stored column by column, the way pandas keeps a float block:
// column j occupies data[j * rows, (j + 1) * rows).
struct PanelView {
    const double* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;

    double operator()(std::size_t row, std::size_t col) const { return data[col * rows + row]; }
    std::span<const double> column(std::size_t col) const { return {data + col * rows, rows}; }
};

// An owning panel in the same column-major layout, handed back to pandas without reshuffling.
struct Panel {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<double> values;

    Panel() = default;
    Panel(std::size_t rows_, std::size_t cols_, double fill = 0.0)
        : rows(rows_), cols(cols_), values(reserved_values(rows_ * cols_)) {
        values.assign(rows * cols, fill);
    }
    // A panel of the given column-major cells.
    static Panel from_columns(std::size_t rows, std::size_t cols, std::vector<double> cells) {
        Panel panel;
        panel.rows = rows;
        panel.cols = cols;
        panel.values = std::move(cells);
        return panel;
    }
    explicit Panel(PanelView source) : rows(source.rows), cols(source.cols), values(reserved_values(rows * cols)) {
        values.assign(source.data, source.data + rows * cols);
    }

    double& operator()(std::size_t row, std::size_t col) { return values[col * rows + row]; }
    double operator()(std::size_t row, std::size_t col) const { return values[col * rows + row]; }
    std::span<double> column(std::size_t col) { return {values.data() + col * rows, rows}; }
    PanelView view() const { return {values.data(), rows, cols}; }
};

}  // namespace kestrum::core

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "core/panel.hpp"

namespace kestrum::core {

// Inputs of a kernel that do not fit together: lengths or shapes that differ, or a code that
// points outside what it indexes. Checked at every entry point in every build, so that a caller's
// mistake never reads or writes outside a buffer; Python sees it as ValueError.
class ShapeMismatch : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

[[noreturn]] void throw_length_mismatch(const char* what, std::size_t actual, std::size_t expected);
[[noreturn]] void throw_shape_mismatch(const char* what, PanelView panel, std::size_t rows,
                                       std::size_t cols);
[[noreturn]] void throw_code_out_of_range(const char* what, std::int64_t code, std::size_t n);

inline void require_length(const char* what, std::size_t actual, std::size_t expected) {
    if (actual != expected) [[unlikely]] throw_length_mismatch(what, actual, expected);
}

inline void require_shape(const char* what, PanelView panel, std::size_t rows, std::size_t cols) {
    if (panel.rows != rows || panel.cols != cols) [[unlikely]] throw_shape_mismatch(what, panel, rows, cols);
}

inline void require_rows(const char* what, PanelView panel, std::size_t rows) {
    if (panel.rows != rows) [[unlikely]] throw_shape_mismatch(what, panel, rows, panel.cols);
}

// 0 <= code < n.
inline void require_code(const char* what, std::int64_t code, std::size_t n) {
    if (code < 0 || static_cast<std::uint64_t>(code) >= n) [[unlikely]] throw_code_out_of_range(what, code, n);
}

// code < n; negative codes are allowed and mean "nowhere".
inline void require_code_or_none(const char* what, std::int64_t code, std::size_t n) {
    if (code >= 0 && static_cast<std::uint64_t>(code) >= n) [[unlikely]] throw_code_out_of_range(what, code, n);
}

inline void require_codes(const char* what, std::span<const std::int64_t> codes, std::size_t n) {
    for (const std::int64_t code : codes) require_code(what, code, n);
}

inline void require_codes_or_none(const char* what, std::span<const std::int64_t> codes, std::size_t n) {
    for (const std::int64_t code : codes) require_code_or_none(what, code, n);
}

}  // namespace kestrum::core

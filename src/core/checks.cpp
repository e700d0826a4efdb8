#include "core/checks.hpp"

#include <string>

namespace kestrum::core {

void throw_length_mismatch(const char* what, std::size_t actual, std::size_t expected) {
    throw ShapeMismatch(std::string(what) + " has " + std::to_string(actual) + " values, expected " +
                        std::to_string(expected));
}

void throw_shape_mismatch(const char* what, PanelView panel, std::size_t rows, std::size_t cols) {
    throw ShapeMismatch(std::string(what) + " has " + std::to_string(panel.rows) + " rows and " +
                        std::to_string(panel.cols) + " columns, expected " + std::to_string(rows) +
                        " and " + std::to_string(cols));
}

void throw_code_out_of_range(const char* what, std::int64_t code, std::size_t n) {
    throw ShapeMismatch(std::string(what) + " holds the position " + std::to_string(code) +
                        ", outside [0, " + std::to_string(n) + ")");
}

}  // namespace kestrum::core

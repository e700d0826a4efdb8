#pragma once

#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>

namespace kestrum::bridge {

namespace py = pybind11;

// Positions computed in C++ as a numpy array, for `take`, `iloc` and MultiIndex codes.
inline py::array_t<std::int64_t> positions_array(const std::vector<std::int64_t>& positions) {
    return py::array_t<std::int64_t>(static_cast<py::ssize_t>(positions.size()), positions.data());
}

}  // namespace kestrum::bridge

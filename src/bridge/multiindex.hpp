#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace kestrum::bridge {

namespace py = pybind11;

// The integer codes of one MultiIndex level, widened to int64 (-1 for a missing label), and the
// level's labels: row i carries `labels()[span()[i]]`.
class LevelCodes {
public:
    LevelCodes(py::handle multiindex, std::size_t level);
    std::span<const std::int64_t> span() const {
        return {codes_.data(), static_cast<std::size_t>(codes_.size())};
    }
    std::size_t size() const { return static_cast<std::size_t>(codes_.size()); }
    const py::object& labels() const { return labels_; }
    std::size_t n_labels() const { return n_labels_; }

private:
    py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> codes_;
    py::object labels_;
    std::size_t n_labels_;
};

// Positions of `targets` among the unique `labels` (an Index), -1 where absent: pandas'
// Index.get_indexer, as reindexing uses it.
std::vector<std::int64_t> positions_in(py::handle labels, py::handle targets);

}  // namespace kestrum::bridge

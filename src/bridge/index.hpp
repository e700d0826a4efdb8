#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace kestrum::bridge {

namespace py = pybind11;

// int64 values of any integer array-like, without a copy when they already are int64.
class Int64Values {
public:
    explicit Int64Values(py::handle values);
    std::span<const std::int64_t> span() const {
        return {array_.data(), static_cast<std::size_t>(array_.size())};
    }
    std::size_t size() const { return static_cast<std::size_t>(array_.size()); }

private:
    py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> array_;
};

// The integer codes of one MultiIndex level, widened to int64 (-1 for a missing label), and the
// level's labels: row i carries `labels()[span()[i]]`.
class LevelCodes {
public:
    LevelCodes(py::handle multiindex, std::size_t level);
    std::span<const std::int64_t> span() const { return codes_.span(); }
    std::size_t size() const { return codes_.size(); }
    const py::object& labels() const { return labels_; }
    std::size_t n_labels() const { return n_labels_; }

private:
    Int64Values codes_;
    py::object labels_;
    std::size_t n_labels_;
};

// The position of the level called `name` of an index; KeyError, as pandas words it, when the
// index has no such level.
std::size_t level_number(py::handle index, const char* name);

// The codes of one MultiIndex level, refusing rows whose label is missing (code -1) with
// ValueError, since no lookup can serve them.
LevelCodes complete_level_codes(py::handle multi_index, std::size_t level);

// How a reader finds the levels of a holdings index: the first three levels taken as date,
// order_book_id and asset_type in that order, or the levels of those names wherever they stand.
enum class LevelRule { by_position, by_name };
// Whether rows whose label is missing in a level (code -1) are kept as they are or refused with
// the ValueError of complete_level_codes.
enum class MissingLabels { kept, refused };

// The (date, order_book_id, asset_type) index of a holdings Series, read once: each level's int64
// codes and labels, one code per row. By name, an index without one of the three levels is
// pandas' KeyError.
class HoldingsIndex {
public:
    HoldingsIndex(py::handle index, LevelRule rule, MissingLabels missing);

    const py::object& index() const { return index_; }
    std::size_t size() const { return dates_.size(); }
    const LevelCodes& dates() const { return dates_; }
    const LevelCodes& ids() const { return ids_; }
    const LevelCodes& types() const { return types_; }
    // The level numbers of the three levels within the index.
    std::size_t date_level() const { return levels_[0]; }
    std::size_t id_level() const { return levels_[1]; }
    std::size_t type_level() const { return levels_[2]; }

private:
    HoldingsIndex(py::handle index, std::array<std::size_t, 3> levels, MissingLabels missing);

    py::object index_;
    std::array<std::size_t, 3> levels_;
    LevelCodes dates_, ids_, types_;
};

// Positions of `targets` among the unique `labels` (an Index), -1 where absent: pandas'
// Index.get_indexer, as reindexing uses it.
std::vector<std::int64_t> positions_in(py::handle labels, py::handle targets);

// Positions computed in C++ as a numpy array, for `take`, `iloc` and MultiIndex codes.
inline py::array_t<std::int64_t> positions_array(const std::vector<std::int64_t>& positions) {
    return py::array_t<std::int64_t>(static_cast<py::ssize_t>(positions.size()), positions.data());
}

}  // namespace kestrum::bridge

/*
 * Reads MultiIndex levels and label positions from pandas into int64 buffers that C++ kernels can
 * walk.
 */
#include "bridge/multiindex.hpp"

namespace kestrum::bridge {

LevelCodes::LevelCodes(py::handle multiindex, std::size_t level)
    : codes_(decltype(codes_)::ensure(multiindex.attr("codes")[py::int_(level)])),
      labels_(multiindex.attr("levels")[py::int_(level)]),
      n_labels_(py::len(labels_)) {
    // `ensure` returns an empty array with the Python error set when the codes cannot convert to
    // int64, so that error is raised here.
    if (!codes_) throw py::error_already_set();
}

std::vector<std::int64_t> positions_in(py::handle labels, py::handle targets) {
    auto positions = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(
        labels.attr("get_indexer")(targets));
    if (!positions) throw py::error_already_set();
    // The converted positions are copied out, so the vector outlives the numpy result.
    return {positions.data(), positions.data() + positions.size()};
}

}  // namespace kestrum::bridge

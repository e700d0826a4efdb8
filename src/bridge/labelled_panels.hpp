#pragma once

#include <cstddef>

#include <pybind11/pybind11.h>

#include "bridge/pandas.hpp"
#include "core/panel.hpp"
#include "core/reshape.hpp"

namespace kestrum::bridge {

namespace py = pybind11;

// A panel of float cells with the pandas labels of its rows and columns.
struct LabelledPanel {
    py::object rows;
    py::object columns;
    core::Panel cells;
};

// The cells on other labels, as pandas reindexing lays them (NaN under a label the panel lacks),
// without a copy when the labels are the panel's own: a view of `cells` (labelled `cell_rows` by
// `cell_columns`), else of the laid-out copy kept in `storage`.
core::PanelView view_on(core::PanelView cells, py::handle cell_rows, py::handle cell_columns, py::handle rows,
                        py::handle columns, core::Panel& storage);
inline core::PanelView view_on(const LabelledPanel& panel, py::handle rows, py::handle columns,
                               core::Panel& storage) {
    return view_on(panel.cells.view(), panel.rows, panel.columns, rows, columns, storage);
}

// How the records of a table indexed by a MultiIndex unstack into a panel: one row per label of
// `row_level` and one column per label of `col_level`, in the order of the levels once unused
// labels are dropped (the order pandas' unstack gives). A pair that occurs twice cannot be
// unstacked: ValueError, as pandas says it.
class Unstacking {
public:
    Unstacking(py::handle multiindex, std::size_t row_level, std::size_t col_level);

    const py::object& rows() const { return rows_; }
    const py::object& columns() const { return columns_; }
    const core::CellLayout& layout() const { return layout_; }

    // One column of the table (a Series or array in record order) as a labelled panel.
    LabelledPanel panel(py::handle values) const;

private:
    py::object rows_;
    py::object columns_;
    core::CellLayout layout_;
};

}  // namespace kestrum::bridge

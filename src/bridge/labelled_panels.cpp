/*
 * Builds labelled float panels from pandas data and aligns them to other labels. Unstacking maps
 * each record of a MultiIndex table to one (row, column) cell once, then scatters any column of
 * values through that layout. view_on returns the cells unchanged when both axes already match;
 * otherwise it gathers them by get_indexer positions into storage owned by the caller.
 */
#include "bridge/labelled_panels.hpp"

#include "bridge/index.hpp"
#include "bridge/pandas.hpp"
#include "core/panel_ops.hpp"

namespace kestrum::bridge {

core::PanelView view_on(core::PanelView cells, py::handle cell_rows, py::handle cell_columns, py::handle rows,
                        py::handle columns, core::Panel& storage) {
    if (same_labels(cell_rows, rows) && same_labels(cell_columns, columns)) return cells;
    // The returned view points into storage, so the caller must keep storage alive as long as the
    // view is used.
    storage = core::gather(cells, positions_in(cell_rows, rows), positions_in(cell_columns, columns));
    return storage.view();
}

Unstacking::Unstacking(py::handle multiindex, std::size_t row_level, std::size_t col_level) {
    // Dropping unused labels first keeps only labels that occur, so rows and columns match pandas'
    // unstack.
    py::object index = multiindex.attr("remove_unused_levels")();
    const LevelCodes row_codes = complete_level_codes(index, row_level);
    const LevelCodes col_codes = complete_level_codes(index, col_level);
    rows_ = row_codes.labels();
    columns_ = col_codes.labels();
    layout_ = core::cell_layout(row_codes.span(), row_codes.n_labels(), col_codes.span(), col_codes.n_labels());
    // Duplicates are checked once here, so panel need not check again for each column.
    if (layout_.duplicate) throw py::value_error("Index contains duplicate entries, cannot reshape");
}

LabelledPanel Unstacking::panel(py::handle values) const {
    const SeriesValues cells(values);
    // values must hold one entry per record of the index the layout was built from.
    if (cells.size() != layout_.cells.size())
        throw py::value_error("values do not match the records of the index");
    return {rows_, columns_, core::scatter(layout_, cells.span())};
}

}  // namespace kestrum::bridge

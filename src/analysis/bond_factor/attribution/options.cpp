#include "analysis/bond_factor/attribution/options.hpp"

#include <string>

#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/services.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

py::object collect_option_info(py::handle bond_list) {
    py::object answer = bridge::movarex().attr("bond").attr("get_options")(bond_list);
    if (answer.is_none()) return answer;
    py::object table = answer.attr("reset_index")();
    py::list clause_types;
    clause_types.append(py::str("回售"));  // put
    clause_types.append(py::str("赎回"));  // call
    py::object kept = table[table[py::str("clause_type")].attr("isin")(clause_types)];
    py::list columns;
    columns.append(py::str("order_book_id"));
    columns.append(py::str("exec_date"));
    return kept[columns].attr("sort_values")(columns, "na_position"_a = "last");
}

py::object find_future_exec_date(py::handle option_info, py::handle date) {
    // None has no rows to look at: AttributeError, as for any object without them.
    if (!option_info.is_none()) bridge::require_frame(option_info, "option_info");
    py::object rows = py::reinterpret_borrow<py::object>(option_info);
    if (!date.is_none()) {
        py::object day = bridge::date_argument(date, "date");
        py::object exec_date = rows.attr("exec_date");
        // An exercise on the date itself is still to come; an unknown date may be.
        rows = rows[exec_date.attr("__ge__")(day).attr("__or__")(exec_date.attr("isna")())];
    }
    return rows.attr("groupby")("order_book_id")[py::str("exec_date")].attr("first")();
}

}  // namespace kestrum::attribution

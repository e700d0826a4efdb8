#include "analysis/bond_factor/attribution/options.hpp"

#include <string>

#include "bridge/modules.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

py::object collect_option_info(py::handle bond_list) {
    py::object answer = bridge::imported<"movarex">().attr("bond").attr("get_options")(bond_list);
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
    if (!option_info.is_none() && !py::isinstance(option_info, bridge::pandas().attr("DataFrame"))) {
        throw py::type_error("option_info must be a DataFrame, got " +
                             py::str(py::type::of(option_info).attr("__name__")).cast<std::string>());
    }
    py::object rows = py::reinterpret_borrow<py::object>(option_info);
    if (!date.is_none()) {
        py::object exec_date = rows.attr("exec_date");
        // An exercise on the date itself is still to come; an unknown date may be.
        rows = rows[exec_date.attr("__ge__")(date).attr("__or__")(exec_date.attr("isna")())];
    }
    return rows.attr("groupby")("order_book_id")[py::str("exec_date")].attr("first")();
}

}  // namespace kestrum::attribution

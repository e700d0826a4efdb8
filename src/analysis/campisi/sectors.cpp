// The sector under which the spread analysis groups each bond.
#include <pybind11/stl.h>

#include "analysis/campisi/campisi.hpp"
#include "bridge/object_arrays.hpp"

namespace kestrum::campisi {

namespace {

using namespace pybind11::literals;

bool equals(py::handle a, const char* text) {
    // A result below zero means the comparison raised a Python error, which is passed on.
    const int equal = PyObject_RichCompareBool(a.ptr(), py::str(text).ptr(), Py_EQ);
    if (equal < 0) throw py::error_already_set();
    return equal == 1;
}

}  // namespace

// Keys are (first-level, second-level) sector pairs; both pairs give the same merged sector.
py::dict make_sector_map() {
    // The two kinds of policy-bank financial bonds are one sector.
    py::dict sector_map;
    sector_map[py::make_tuple("金融债", "政策性银行普通金融债")] = "政策性银行债";
    sector_map[py::make_tuple("金融债", "政策性银行次级金融债")] = "政策性银行债";
    return sector_map;
}

py::object get_bonds_sector(py::object order_book_ids) {
    // Only the two sector levels are asked for, for all requested identifiers in one call.
    py::object info = bond_client().attr("get_basic_info")(
        order_book_ids, "fields"_a = py::cast(std::vector<std::string>{"sector1", "sector2"}));
    // The series starts with every label missing; it is returned unchanged when the lookup yields
    // nothing.
    py::object result = bridge::pandas().attr("Series")("index"_a = order_book_ids, "dtype"_a = "O");
    if (info.is_none() || py::len(info) == 0) return result;
    // This makes sure both sector columns exist, filled with missing values when the lookup left
    // one out.
    info = info.attr("reindex")("columns"_a = py::make_tuple("sector1", "sector2"));

    // Every position of each identifier: a label given twice gets its sector twice.
    py::object index = result.attr("index");
    py::dict positions;
    const py::list labels = index.attr("tolist")();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        py::object label = labels[i];
        if (!positions.contains(label)) positions[label] = py::list();
        py::list(positions[label]).append(i);
    }
    bridge::ObjectColumn sectors(result);
    const py::dict sector_map = global("_sector_map");
    const py::list ids = info.attr("index").attr("tolist")();
    const py::list first = info["sector1"].attr("tolist")();
    const py::list second = info["sector2"].attr("tolist")();
    for (std::size_t r = 0; r < py::len(ids); ++r) {
        const py::object sector = first[r], sector2 = second[r];
        // Bonds with no first-level sector, and bonds returned by the lookup but not requested,
        // keep a missing sector.
        if (bridge::is_missing(sector) || !positions.contains(ids[r])) continue;
        py::object label = sector;
        if (equals(sector, "政府债券")) {
            // Government bonds are told apart by their second level only.
            if (bridge::is_missing(sector2)) continue;
            label = sector2;
        } else if (!bridge::is_missing(sector2)) {
            const py::tuple key = py::make_tuple(sector, sector2);
            // Other bonds keep their first-level sector unless their pair of levels is a key of
            // the sector map, which supplies the merged label.
            if (sector_map.contains(key)) label = sector_map[key];
        }
        for (py::handle i : py::list(positions[ids[r]])) sectors.set(i.cast<std::size_t>(), label);
    }
    // The filled object column keeps the request's index and order.
    return bridge::pandas().attr("Series")(sectors.array(), "index"_a = index, "dtype"_a = "O");
}

}  // namespace kestrum::campisi

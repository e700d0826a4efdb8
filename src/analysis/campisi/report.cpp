// The 20 bonds with the largest average weight.
#include "analysis/campisi/campisi.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"

namespace kestrum::campisi {

namespace {
using namespace pybind11::literals;
// How many bonds the report keeps; fewer rows come out when portfolio_weight has fewer columns.
constexpr int kReported = 20;
}  // namespace

py::object get_individual_bond_report(py::object portfolio_weight, py::object chinabond_data,
                                      py::object implied_credit_rate_df, py::object level_1_sector) {
    require_frame(portfolio_weight, "portfolio_weight");
    require_frame(chinabond_data, "chinabond_data");
    require_frame(implied_credit_rate_df, "implied_credit_rate_df");
    require_series(level_1_sector, "level_1_sector");

    // The mean over the dates gives one weight per bond column; the stable descending sort keeps
    // tied bonds in column order before the first kReported are cut.
    py::object averaged_weight = portfolio_weight.attr("mean")()
                                     .attr("sort_values")("ascending"_a = false, "kind"_a = "stable")
                                     .attr("iloc")[py::slice(0, kReported, 1)];
    const py::list bonds = averaged_weight.attr("index").attr("tolist")();
    py::list symbol_abbreviation;
    const py::object bond = bond_client();
    // Abbreviations are appended in the order of bonds, which is the report's row order, so the
    // list assigned later lines up by position.
    for (py::handle bond_id : bonds)
        symbol_abbreviation.append(bond.attr("instruments")(bond_id).attr("abbrev_symbol"));

    py::object report = bridge::pandas().attr("DataFrame")(py::dict("averaged_weight"_a = averaged_weight));
    // These are the rows of the chosen bonds across all dates; grouping on the first index level
    // averages each bond's modified duration over them, and the assignment aligns by bond label.
    py::object rows = chinabond_data.attr("loc")[bonds];
    bridge::set_item(report, py::str("averaged_modified_duration"),
                     rows.attr("groupby")("level"_a = 0)["modified_duration"].attr("mean")());
    // The latest rating known of each bond.
    py::object ratings = implied_credit_rate_df.attr("ffill")()[bonds];
    bridge::set_item(report, py::str("implied_rate"), ratings.attr("iloc")[py::int_(-1)]);
    bridge::set_item(report, py::str("sector"), level_1_sector[bonds]);
    bridge::set_item(report, py::str("symbol_abbreviation"), symbol_abbreviation);
    return report.attr("sort_values")("averaged_weight", "ascending"_a = false, "kind"_a = "stable");
}

}  // namespace kestrum::campisi

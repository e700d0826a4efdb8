// The market data of a bond list for a window, gathered in one pass, and the sector-rating bucket
// of every bond and valuation date.
#include <pybind11/numpy.h>

#include "analysis/bond_factor/attribution/bond_frames.hpp"
#include "analysis/bond_factor/attribution/distinct_labels.hpp"
#include "analysis/bond_factor/attribution/engine.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "bridge/services.hpp"
#include "core/bond_weighting.hpp"
#include "core/grouping.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

// The one curve name used for both treasury requests in collect_data: the yield curve and the spot
// rate curve.
constexpr const char* kTreasuryCurve = "中债国债收益率曲线";

py::object bond_client() { return bridge::movarex().attr("bond"); }

// The fields requested from get_basic_info. collect_data itself reads coupon_frequency,
// coupon_method and coupon_rate, and the whole frame goes on to CashFlowBuilder.
py::list basic_info_fields() {
    py::list fields;
    for (const char* f : {"sector1", "coupon_frequency", "coupon_rate", "coupon_method", "value_date", "maturity_date",
                          "maturity_year", "initial_maturity_date", "par_value"}) {
        fields.append(f);
    }
    return fields;
}

// Dates by tenor of a curve answer: each date's rows give its rates by tenor. Dates that do not
// share one set of tenors span the union of the tenors, ascending, each gap taking the rate at
// the nearest shorter tenor of that date.
py::object curves_by_date(py::object points) {
    // reset_index moves the answer's index levels into columns, so pivot can pick date, tenor and
    // rate by column name whatever part of them the answer held in its index.
    py::object rows = points.attr("reset_index")();
    py::object table = rows.attr("pivot")("index"_a = "date", "columns"_a = "tenor", "values"_a = "rate");
    // The fill runs only when the pivot left a gap. ffill along axis 1 copies each missing rate
    // from the column to its left. Example: date A has tenors 1 and 2, date B has tenors 1 and 3.
    // Columns become 1, 2, 3; A's tenor 3 takes A's tenor 2 rate, and B's tenor 2 takes B's tenor
    // 1 rate. A gap at a date's shortest tenor has nothing to its left and stays NaN.
    if (py::bool_(table.attr("isna")().attr("to_numpy")().attr("any")())) {
        table = table.attr("ffill")("axis"_a = 1);
    }
    return table;
}

}  // namespace

// Every request below starts at the trading date before start_date, one date earlier than asked.
// The eight results go back as one tuple in a fixed order (basic infos, yield curves, spot curves,
// exposures, cash flow builder, trading dates, classification exposures, curve data), so any
// caller that unpacks it by position breaks if the order changes.
py::tuple collect_data(py::object bond_list, py::object start_date, py::object end_date,
                       py::object chinabond_valuations) {
    py::object start = bridge::date_argument(start_date, "start_date");
    py::object end = bridge::date_argument(end_date, "end_date");
    py::object basic_infos = bond_client().attr("get_basic_info")(bond_list, "fields"_a = basic_info_fields());
    // A None answer means no bond in the list is known, so it is raised as invalid input and not
    // as missing data.
    if (basic_infos.is_none()) bridge::raise_invalid_input("持仓中没有可供分析的债券");
    bridge::require_frame(basic_infos, "the basic information answer");
    // A boolean mask of the rows whose coupon_frequency is 0. The loc writes with a (mask, column)
    // pair change only those rows. They are marked zero_coupon, and a missing coupon rate becomes
    // 0 while a rate already given is kept.
    py::object zero_coupon = basic_infos[py::str("coupon_frequency")].attr("__eq__")(0);
    py::object loc = basic_infos.attr("loc");
    loc[py::make_tuple(zero_coupon, "coupon_method")] = "zero_coupon";
    loc[py::make_tuple(zero_coupon, "coupon_rate")] =
        loc[py::make_tuple(zero_coupon, "coupon_rate")].attr("fillna")(0);

    // The answer is checked as a date in the same way as the arguments, so a None or malformed
    // answer fails here with its own label.
    py::object pre_start =
        bridge::date_argument(bond_client().attr("get_previous_trading_date")(start), "the previous trading date");
    py::object trading_dates =
        bridge::pandas().attr("DatetimeIndex")(bond_client().attr("get_trading_dates")(pre_start, end));
    // Looked up by name on the module, so a function rebound there is the one called.
    py::object classification_exposures = global("get_classification_exposure")(chinabond_valuations);
    const std::string window = ymd(pre_start) + " - " + ymd(end);

    // Both treasury requests cover the same window as the bond data and are reshaped by
    // curves_by_date into one row per date and one column per tenor.
    py::object yield_points = bond_client().attr("get_yield_curves")(kTreasuryCurve, "yield_curve", pre_start, end);
    if (yield_points.is_none()) bridge::raise_no_data("缺失中债国债到期收益率曲线数据: " + window);
    py::object gov_curves = curves_by_date(yield_points);
    py::object spot_points = bond_client().attr("get_yield_curves")(kTreasuryCurve, "spot_rate_curve", pre_start, end);
    if (spot_points.is_none()) bridge::raise_no_data("缺失中债国债即期收益率曲线数据: " + window);
    py::object gov_spot_curves = curves_by_date(spot_points);

    py::object exposures = bond_client().attr("get_exposure")(bond_list, pre_start, end, "valuation_type"_a = "short");
    if (exposures.is_none()) bridge::raise_no_data("缺失债券暴露度: " + first_three(bond_list) + " 在 " + window);

    // One request covers every distinct curve named in the valuations; its answer stays in long
    // form, unlike the treasury curves.
    py::object curve_list = distinct_values(chinabond_valuations[py::str("curve_name")]);
    py::object curve_data = bond_client().attr("get_yield_curves")(curve_list, "yield_curve", pre_start, end);
    if (curve_data.is_none()) bridge::raise_no_data("缺失收益率曲线数据: " + first_three(curve_list) + " 在 " + window);

    // CashFlowBuilder is also fetched by name from the module. It receives the same trading_dates
    // that go back to the caller.
    py::object cash_flow_builder =
        global("CashFlowBuilder")(bond_list, basic_infos, chinabond_valuations, trading_dates);
    return py::make_tuple(basic_infos, gov_curves, gov_spot_curves, exposures, cash_flow_builder, trading_dates,
                          classification_exposures, curve_data);
}

// The result has one row per valuation row, indexed (order_book_id, date), and one column per
// distinct "sector-rating" label. Each row is the one-hot of its bucket.
py::object get_classification_exposure(py::object china_valuations) {
    bridge::require_frame(china_valuations, "china_valuations");
    require_bond_date_index(china_valuations, "china_valuations");
    const py::module_& pd = bridge::pandas();
    const py::module_& np = bridge::numpy();
    py::object index = china_valuations.attr("index");
    // The bonds in order of first appearance; a row without a bond (a missing identifier) has no
    // sector of its own and takes the slot after them.
    const LevelOrder bonds(index, 0);
    py::object bond_list = bonds.labels;

    py::object sectors;
    // Level 1 of the ch_concept standard. When the answer is None, every bond falls back to 其他.
    py::object answer = bond_client().attr("get_sector_classification")(bond_list, "standard"_a = "ch_concept",
                                                                        "level"_a = 1);
    if (answer.is_none()) {
        sectors = pd.attr("Series")("其他", "index"_a = bond_list, "dtype"_a = "object");
    } else {
        answer.attr("index").attr("name") = "order_book_id";
        // Only the first row per bond is kept, so the index is unique; reindex cannot work from an
        // index with duplicates.
        answer = answer.attr("loc")[answer.attr("index").attr("duplicated")().attr("__invert__")()];
        // Bonds the answer does not cover take 其他.
        sectors = answer[py::str("sector")].attr("reindex")(bond_list).attr("fillna")("其他");
    }
    py::object ratings = china_valuations[py::str("implied_credit_rate")];
    // One 其他 is appended after the bonds' sectors; this is the extra slot for rows without a bond.
    // Example: bonds A, B with sectors 金融, 其他 give values [金融, 其他, 其他], codes [0, 1, 1] and labels
    // [金融, 其他]. With use_na_sentinel false, a NaN sector gets a code of its own instead of -1.
    py::object sector_values = np.attr("append")(sectors.attr("to_numpy")("dtype"_a = "object"),
                                                 np.attr("array")(py::make_tuple("其他"), "dtype"_a = "object"));
    py::tuple sector_groups = pd.attr("factorize")(sector_values, "use_na_sentinel"_a = false);
    const bridge::Int64Values sector_of_slot(sector_groups[0]);

    // Ratings as codes; a missing one is "无评级", the last code. An object column is read as it
    // stands, any other kind through its own fillna.
    py::object rating_values = py::str(ratings.attr("dtype")).equal(py::str("object"))
                                   ? ratings.attr("to_numpy")()
                                   : ratings.attr("fillna")("无评级").attr("to_numpy")("dtype"_a = "object");
    // In an object column a missing rating is coded -1; the loop maps -1 to the appended 无评级.
    py::tuple rating_groups = pd.attr("factorize")(rating_values);
    // 无评级 is appended as the last label even if the fillna path already produced it. The two equal
    // spellings later meet in one bucket at the label factorize.
    py::object rating_labels = np.attr("append")(np.attr("asarray")(rating_groups[1], "dtype"_a = "object"),
                                                 np.attr("array")(py::make_tuple("无评级"), "dtype"_a = "object"));
    const bridge::Int64Values rating_of_row(rating_groups[0]);
    const std::size_t n_rows = bonds.codes.size(), n_ratings = py::len(rating_labels);
    std::vector<std::int64_t> sector(n_rows), rating(n_rows);
    for (std::size_t i = 0; i < n_rows; ++i) {
        const std::int64_t label = bonds.codes.span()[i];
        // A negative code (no bond) points at slot len(labels), the appended 其他. Any other code
        // goes through position_of_label to the bond's slot in sector_of_slot.
        const std::int64_t slot =
            label < 0 ? static_cast<std::int64_t>(py::len(bonds.labels)) : bonds.position_of_label[static_cast<std::size_t>(label)];
        sector[i] = sector_of_slot.span()[static_cast<std::size_t>(slot)];
        const std::int64_t r = rating_of_row.span()[i];
        // Example: with ratings [AAA, NaN] the labels are [AAA, 无评级], n_ratings is 2, and the NaN
        // row gets code 1.
        rating[i] = r < 0 ? static_cast<std::int64_t>(n_ratings - 1) : r;
    }
    // The pair space is bounded by the number of distinct sectors times n_ratings. pairs.bucket
    // gives each row's pair and pairs.first_row gives one row per pair.
    const core::BucketCodes pairs = core::bucket_codes(sector, rating, py::len(sector_groups[1]), n_ratings);

    // Labels are written once per distinct pair; pairs that spell the same label share a bucket.
    std::vector<std::int64_t> pair_sector, pair_rating;
    for (const std::size_t row : pairs.first_row) {
        pair_sector.push_back(sector[row]);
        pair_rating.push_back(rating[row]);
    }
    py::object sector_labels = np.attr("asarray")(sector_groups[1], "dtype"_a = "object");
    // The object arrays are joined element by element into strings such as 金融-AAA. spread_groups
    // in multiperiod later splits them at the first "-".
    py::object labels = sector_labels.attr("take")(bridge::positions_array(pair_sector))
                            .attr("__add__")("-")
                            .attr("__add__")(rating_labels.attr("take")(bridge::positions_array(pair_rating)));
    py::tuple buckets = pd.attr("factorize")(labels);
    const bridge::Int64Values bucket_of_pair(buckets[0]);
    const std::size_t columns = py::len(buckets[1]);
    // A bucket of -1 would mean a missing label; it is refused here, before one_hot would read it
    // as a column position.
    for (const std::int64_t bucket : bucket_of_pair.span()) {
        if (bucket < 0) throw py::value_error("a bucket label is missing");
    }
    // remap turns each row's pair code into its bucket code. The index keeps its values but is
    // renamed (order_book_id, date), and the columns follow the buckets' order of first
    // appearance.
    return bridge::make_frame(core::one_hot(core::remap(pairs.bucket, bucket_of_pair.span()), columns),
                              index.attr("set_names")(py::make_tuple("order_book_id", "date")),
                              pd.attr("Index")(buckets[1], "dtype"_a = "object"));
}

}  // namespace kestrum::attribution

/*
 * Reads pandas index structures into int64 arrays for C++ loops. Int64Values holds the values, and
 * LevelCodes pairs one level's codes with that level's labels. HoldingsIndex resolves the three
 * holdings levels once, by position or by name, and then reads each level's codes. The
 * MissingLabels choice decides whether a -1 code is kept or refused through complete_level_codes.
 */
#include "bridge/index.hpp"

#include <string>

#include "bridge/errors.hpp"
#include "bridge/pandas.hpp"

namespace kestrum::bridge {

Int64Values::Int64Values(py::handle values) : array_(ensured<decltype(array_)>(values)) {}

// codes_ and labels_ come from the same level number; n_labels_ is initialised after labels_,
// following declaration order, because it takes its length.
LevelCodes::LevelCodes(py::handle multiindex, std::size_t level)
    : codes_(multiindex.attr("codes")[py::int_(level)]),
      labels_(multiindex.attr("levels")[py::int_(level)]),
      n_labels_(py::len(labels_)) {}

std::size_t level_number(py::handle index, const char* name) {
    const py::list names = index.attr("names");
    const py::str wanted(name);
    // Python equality decides a match, and the first matching level wins when names repeat.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (py::object(names[i]).equal(wanted)) return i;
    raise_key_error(py::str("Level " + std::string(name) + " not found"));
}

LevelCodes complete_level_codes(py::handle multi_index, std::size_t level) {
    LevelCodes codes(multi_index, level);
    for (const std::int64_t code : codes.span()) {
        // One -1 anywhere refuses the whole level; the message names the level, for example
        // "missing label in level date".
        if (code < 0) {
            throw py::value_error("missing label in level " +
                                  text_of(multi_index.attr("names")[py::int_(level)]));
        }
    }
    return codes;
}

namespace {

std::array<std::size_t, 3> holding_levels(py::handle index, LevelRule rule) {
    // By position takes levels 0, 1 and 2 as given; by name, a missing level raises the KeyError
    // of level_number.
    if (rule == LevelRule::by_position) return {0, 1, 2};
    return {level_number(index, "date"), level_number(index, "order_book_id"), level_number(index, "asset_type")};
}

LevelCodes level_codes(py::handle index, std::size_t level, MissingLabels missing) {
    return missing == MissingLabels::refused ? complete_level_codes(index, level) : LevelCodes(index, level);
}

}  // namespace

HoldingsIndex::HoldingsIndex(py::handle index, LevelRule rule, MissingLabels missing)
    : HoldingsIndex(index, holding_levels(index, rule), missing) {}

// The delegating constructor runs holding_levels once and shares its result. The three levels are
// then read in member order: dates, ids, types.
HoldingsIndex::HoldingsIndex(py::handle index, std::array<std::size_t, 3> levels, MissingLabels missing)
    : index_(py::reinterpret_borrow<py::object>(index)),
      levels_(levels),
      dates_(level_codes(index, levels[0], missing)),
      ids_(level_codes(index, levels[1], missing)),
      types_(level_codes(index, levels[2], missing)) {}

std::vector<std::int64_t> positions_in(py::handle labels, py::handle targets) {
    // get_indexer gives -1 for targets absent from labels; for example, labels [a, b, c] and
    // targets [c, x] give [2, -1].
    const Int64Values positions(labels.attr("get_indexer")(targets));
    return {positions.span().begin(), positions.span().end()};
}

}  // namespace kestrum::bridge

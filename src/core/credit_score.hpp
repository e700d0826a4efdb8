#pragma once

#include <cstdint>
#include <string_view>

namespace kestrum::core {

// Score of a rating or sector label given as UTF-8 text: higher for better ratings, negative for
// the summary labels ("total", "other", "cash" and their Chinese forms).
std::int64_t credit_sector_score(std::string_view utf8_label);

}  // namespace kestrum::core

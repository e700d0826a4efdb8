#include "core/credit_score.hpp"

#include <array>

namespace kestrum::core {

namespace {

struct SummaryLabel {
    std::string_view text;
    std::int64_t score;
};

constexpr std::array<SummaryLabel, 7> kSummaryLabels{{
    {"total", -3}, {"汇总", -3},
    {"other", -2}, {"其他", -2}, {"无评级", -2},
    {"cash", -1}, {"现金", -1},
}};

}  // namespace

std::int64_t credit_sector_score(std::string_view label) {
    for (const auto& summary : kSummaryLabels) {
        if (label == summary.text) return summary.score;
    }
    std::int64_t total = 0;
    std::int64_t characters = 0;
    // The letters and signs are ASCII, which never occurs inside a multi-byte UTF-8 sequence, so
    // counting bytes finds them; characters are counted by their lead bytes.
    for (const char c : label) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++characters;
        switch (byte) {
            case 'A': total += 200000; break;
            case 'B': total += 20000; break;
            case 'C': total += 2000; break;
            case 'D': total += 200; break;
            case '+': total += 100; break;
            case '-': total -= 100; break;
            default: break;
        }
    }
    return total + 100000 - characters;
}

}  // namespace kestrum::core

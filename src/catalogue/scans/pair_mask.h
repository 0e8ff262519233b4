#pragma once
// Which byte pairs a text holds, as a small bit set: a quick way to rule out
// substring tests that must fail.
//
// A term can only occur in a text that holds every adjacent byte pair of
// the term. Both are hashed to the same W x 64 bits; when a bit of the term
// is missing from the text, the term is not in the text. Any other answer
// still needs the substring test itself (bits are shared), and a term of
// fewer than two bytes has no pairs, so it is never ruled out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace yh::catalogue::detail {

template <std::size_t W>
struct PairMask {
    std::array<std::uint64_t, W> bits{};

    static std::size_t slot(unsigned char a, unsigned char b) {
        const std::uint32_t pair = (static_cast<std::uint32_t>(a) << 8) | b;
        return static_cast<std::size_t>((pair * 0x9E3779B1u) >> 16) % (64 * W);
    }
    static PairMask of(std::string_view text) {
        PairMask mask;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            const std::size_t s = slot(static_cast<unsigned char>(text[i]), static_cast<unsigned char>(text[i + 1]));
            mask.bits[s / 64] |= std::uint64_t{1} << (s % 64);
        }
        return mask;
    }
    // False only when the term (given by its mask) cannot be in the text.
    bool may_hold(const PairMask& term) const {
        for (std::size_t w = 0; w < W; ++w) {
            if ((term.bits[w] & ~bits[w]) != 0) return false;
        }
        return true;
    }
};

// Sizes for short titles and codes and for longer texts.
using TitleMask = PairMask<4>;
using TextMask = PairMask<16>;
using CodeMask = PairMask<1>;

}  // namespace yh::catalogue::detail

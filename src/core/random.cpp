/*
 * Supplies two separate kinds of randomness: operating system bytes for identifiers and seeds, and
 * a repeatable stream fixed by its seed. Within the stream, the real, normal and integer draws all
 * advance the same engine, and the list operations are built on those draws. Results therefore
 * depend on the order of calls as well as on the seed, and adding or removing one draw shifts what
 * follows. The normal draw also carries a cached value from one call to the next.
 */
#include "core/random.hpp"

#include "core/error.hpp"

#include <openssl/rand.h>

#include <cmath>
#include <numeric>

namespace tavrin {

std::vector<std::uint8_t> crypto_random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // RAND_bytes reports success only with 1, so other results throw instead of returning the
    // zero-filled buffer. A count of zero skips the call and gives an empty vector.
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        throw Error("The system's cryptographic random source failed");
    }
    return bytes;
}

std::string random_hex_id() {
    auto bytes = crypto_random_bytes(16);
    // The high half of byte 6 becomes 4, so the 13th digit is always "4"; byte 8 below gets the
    // top bits 10, so the 17th digit is 8, 9, a or b. The other 122 bits stay random.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (const auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

std::uint32_t fresh_seed() {
    const auto bytes = crypto_random_bytes(4);
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    // Clearing the top bit keeps the value within 0 to 2147483647, which also fits a signed 32-bit
    // integer.
    return value & 0x7FFFFFFFu;
}

Random::Random(std::uint64_t seed) : engine_(static_cast<pcg_extras::pcg128_t>(seed)) {}

std::uint64_t Random::next_u64() { return engine_(); }

// Shifting by 11 keeps the top 53 bits, as many as a double holds exactly. The largest result is
// (2^53 - 1) / 2^53, so 1.0 is never returned.
double Random::uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

double Random::uniform(double low, double high) { return low + (high - low) * uniform(); }

double Random::normal() {
    // Each accepted point yields two values, so this call returns the second one without advancing
    // the engine.
    if (has_spare_normal_) {
        has_spare_normal_ = false;
        return spare_normal_;
    }
    double u = 0.0, v = 0.0, s = 0.0;
    // Points outside the unit circle would spoil the distribution, and s == 0 would put log(0) and
    // a division by zero into the factor.
    do {
        u = 2.0 * uniform() - 1.0;
        v = 2.0 * uniform() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double factor = std::sqrt(-2.0 * std::log(s) / s);
    spare_normal_ = v * factor;
    has_spare_normal_ = true;
    return u * factor;
}

double Random::normal(double mean, double stddev) { return mean + stddev * normal(); }

// The bound must not be zero; callers here check that or guarantee it. The threshold is 2^64 mod
// bound: for bound 10 it is 6, so draws 0 to 5 are rejected and the remaining 2^64 - 6 values
// split evenly over ten remainders.
std::uint64_t Random::bounded(std::uint64_t bound) {
    // Lemire's rejection keeps the draw unbiased for any bound.
    const std::uint64_t threshold = (0 - bound) % bound;
    for (;;) {
        const std::uint64_t draw = engine_();
        if (draw >= threshold) return draw % bound;
    }
}

std::int64_t Random::integers(std::int64_t low, std::int64_t high) {
    if (high <= low) throw InvalidArgument("integers needs high > low");
    // Unsigned subtraction gives the right width for a negative low too: -3 and 4 give 7, so
    // results run from -3 to 3.
    const auto span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    return low + static_cast<std::int64_t>(bounded(span));
}

std::vector<std::size_t> Random::permutation(std::size_t count) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    shuffle(order);
    return order;
}

std::vector<std::size_t> Random::choice(std::size_t population, std::size_t count, bool replace) {
    std::vector<std::size_t> picked;
    picked.reserve(count);
    if (replace) {
        // Checked here because a zero bound would make bounded divide by zero; with count 0
        // nothing is drawn and the result is empty.
        if (population == 0 && count > 0) throw InvalidArgument("choice from an empty population");
        for (std::size_t i = 0; i < count; ++i) picked.push_back(static_cast<std::size_t>(bounded(population)));
        return picked;
    }
    if (count > population) throw InvalidArgument("choice without replacement needs count <= population");
    // Partial Fisher-Yates: the first `count` slots of a shuffled index list.
    std::vector<std::size_t> order(population);
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (std::size_t i = 0; i < count; ++i) {
        // j falls on slot i or later, so slots already picked are never touched again and no index
        // comes out twice. Since i < count <= population, the bound is at least 1.
        const auto j = i + static_cast<std::size_t>(bounded(population - i));
        std::swap(order[i], order[j]);
        picked.push_back(order[i]);
    }
    return picked;
}

std::vector<std::size_t> Random::weighted_choice(std::span<const double> weights, std::size_t count) {
    std::vector<double> remaining(weights.begin(), weights.end());
    std::size_t positive = 0;
    for (const double w : remaining) {
        if (!std::isfinite(w) || w < 0.0) throw InvalidArgument("weights must be finite and non-negative");
        if (w > 0.0) ++positive;
    }
    // Each round uses up one positive weight, so this check guarantees that every round below
    // finds an entry and chosen is a valid index.
    if (count > positive) throw InvalidArgument("fewer positive weights than items to choose");
    std::vector<std::size_t> picked;
    picked.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double total = std::accumulate(remaining.begin(), remaining.end(), 0.0);
        // The target is walked down through the weights until it turns negative. With weights 1,
        // 0, 3 and a uniform draw of 0.5 it starts at 2, falls to 1, skips the zero and reaches
        // -2, choosing index 2.
        double target = uniform() * total;
        std::size_t chosen = remaining.size();
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            if (remaining[i] <= 0.0) continue;
            chosen = i;  // the last positive entry absorbs rounding at the top end
            target -= remaining[i];
            if (target < 0.0) break;
        }
        picked.push_back(chosen);
        // Zeroing the weight excludes the index from later rounds, whose total is summed afresh:
        // after index 2 above, the total is 1 and only index 0 can follow.
        remaining[chosen] = 0.0;
    }
    return picked;
}

}  // namespace tavrin

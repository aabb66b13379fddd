#pragma once

#include <pcg_random.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavrin {

// Bytes from the operating system's cryptographic source (OpenSSL RAND_bytes).
std::vector<std::uint8_t> crypto_random_bytes(std::size_t count);

// A random version-4 identifier as 32 lower-case hexadecimal digits, without dashes.
std::string random_hex_id();

// A fresh unpredictable seed below 2^31, for live sessions.
std::uint32_t fresh_seed();

// One explicitly seeded PCG64 stream. Each component that draws numbers owns one.
class Random {
public:
    explicit Random(std::uint64_t seed);

    // Uniform on [0, 1).
    double uniform();
    // Uniform on [low, high).
    double uniform(double low, double high);
    // Standard normal (Marsaglia polar method; the spare is cached).
    double normal();
    double normal(double mean, double stddev);
    // Uniform integer on [low, high); throws InvalidArgument when high <= low.
    std::int64_t integers(std::int64_t low, std::int64_t high);
    // Raw 64-bit draw.
    std::uint64_t next_u64();

    template <typename T>
    void shuffle(std::vector<T>& items) {
        for (std::size_t i = items.size(); i > 1; --i) {
            const auto j = static_cast<std::size_t>(bounded(i));
            std::swap(items[i - 1], items[j]);
        }
    }

    // A random permutation of 0..count-1.
    std::vector<std::size_t> permutation(std::size_t count);

    // `count` indices from 0..population-1, with or without replacement.
    std::vector<std::size_t> choice(std::size_t population, std::size_t count, bool replace);

    // `count` distinct indices drawn one after another with probability proportional to the
    // remaining weights. Weights must be finite and non-negative, with enough positive entries.
    std::vector<std::size_t> weighted_choice(std::span<const double> weights, std::size_t count);

private:
    // Uniform on [0, bound) without modulo bias.
    std::uint64_t bounded(std::uint64_t bound);

    pcg64 engine_;
    bool has_spare_normal_ = false;
    double spare_normal_ = 0.0;
};

}  // namespace tavrin

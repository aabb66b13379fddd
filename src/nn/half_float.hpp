/*
 * Widens a half-precision number by rebuilding its sign, exponent and mantissa as the bits of a
 * float.
 */
#pragma once

#include <cstdint>
#include <cstring>

namespace tavrin::nn {

// IEEE 754 binary16 to binary32, exact for every input (subnormals, infinities and NaN included).
inline float half_to_float(std::uint16_t half) {
    const std::uint32_t sign = std::uint32_t(half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1fu;
    std::uint32_t mantissa = half & 0x3ffu;
    std::uint32_t bits = 0;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // A subnormal has no implicit leading one, so the mantissa is shifted until bit 10 is
            // set and the exponent drops to match: 0x0001 gives shift 9, exponent field 103, and
            // 2^-24.
            int shift = -1;
            do {
                ++shift;
                mantissa <<= 1;
            } while ((mantissa & 0x400u) == 0);
            bits = sign | std::uint32_t(127 - 15 - shift) << 23 | (mantissa & 0x3ffu) << 13;
        }
    } else if (exponent == 31) {
        bits = sign | 0x7f800000u | mantissa << 13;
    } else {
        // 112 is the difference of the exponent biases, 127 - 15.
        bits = sign | (exponent + 112) << 23 | mantissa << 13;
    }
    float value = 0.0f;
    std::memcpy(&value, &bits, 4);
    return value;
}

}  // namespace tavrin::nn

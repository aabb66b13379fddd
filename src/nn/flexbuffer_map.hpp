#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavrin::nn {

// One value of a custom operator's options: a number or a vector of integers.
struct FlexValue {
    double number = 0.0;
    std::vector<std::int64_t> integers;
    bool is_vector = false;
};

// Custom operator options as stored by the model: a FlexBuffers map at its root.
class FlexMap {
public:
    FlexMap() = default;

    // Parses a FlexBuffers map; throws tavrin::Error on any value kind it does not read or on
    // any read outside `size` bytes.
    static FlexMap parse(const std::uint8_t* bytes, std::size_t size);

    bool contains(const std::string& key) const { return values_.count(key) != 0; }
    // Throw tavrin::Error naming the key when it is missing or of the wrong kind.
    double number(const std::string& key) const;
    const std::vector<std::int64_t>& integers(const std::string& key) const;

private:
    std::map<std::string, FlexValue> values_;
};

}  // namespace tavrin::nn

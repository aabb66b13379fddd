// NPY bytes: every input is either refused with the reader's sentence or read into an array that
// writes back to the same array.
#include "core/error.hpp"
#include "core/npy.hpp"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavrin::NpyArray array;
    try {
        array = tavrin::parse_npy(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const tavrin::Error&) {
        return 0;
    }
    const tavrin::NpyArray again = tavrin::parse_npy(tavrin::serialize_npy(array));
    if (again.dtype() != array.dtype() || again.shape() != array.shape() || again.bytes() != array.bytes()) std::abort();
    return 0;
}

// The custom operators' option maps: refused with a sentence, or read, with every value the
// face model's operators ask for either present or refused by name.
#include "core/error.hpp"
#include "nn/flexbuffer_map.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const tavrin::nn::FlexMap options = tavrin::nn::FlexMap::parse(data, size);
        for (const char* key : {"left_rotation_idx", "right_rotation_idx", "target_rotation_radians", "output_width",
                                "output_height", "scale_x", "scale_y"}) {
            try {
                (void)options.number(key);
            } catch (const tavrin::Error&) {
            }
        }
        try {
            (void)options.integers("subset_idxs").size();
        } catch (const tavrin::Error&) {
        }
    } catch (const tavrin::Error&) {
    }
    return 0;
}

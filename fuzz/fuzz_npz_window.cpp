// NPZ bytes from memory, then the response window file's checks on what they hold: refused with a
// sentence, or a window whose arrays agree with each other.
#include "core/error.hpp"
#include "core/npz.hpp"
#include "storage/window_file.hpp"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const tavrin::NpzArchive archive = tavrin::parse_npz(bytes, "fuzz.npz");
        const tavrin::ResponseWindow window = tavrin::window_from_archive(archive, "window_00000.npz");
        if (static_cast<std::size_t>(window.series.rows()) != window.times.size()) std::abort();
    } catch (const tavrin::Error&) {
    }
    return 0;
}

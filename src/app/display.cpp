/*
 * Reads three environment variables in turn and treats one that is set but empty as absent.
 */
#include "app/display.hpp"

#include <cstdlib>
#include <initializer_list>

namespace tavrin {

bool display_available() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace tavrin

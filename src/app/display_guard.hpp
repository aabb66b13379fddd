#pragma once

#include <functional>
#include <string>

namespace tavrin {

// The one sentence a start without a usable display ends with.
inline constexpr const char* NO_DISPLAY_MESSAGE =
    "Tavrin could not open a window: no usable graphical display was found.";

// While alive, Qt's messages are kept out of the console and a fatal one (no display, no
// platform plugin) ends the process with NO_DISPLAY_MESSAGE on stderr and status 1 instead of
// an abort; `on_failure` runs first (it writes the failure document of --gui-smoke).
class DisplayGuard {
public:
    explicit DisplayGuard(std::function<void(const std::string&)> on_failure);
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;
};

}  // namespace tavrin

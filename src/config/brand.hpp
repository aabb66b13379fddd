#pragma once

namespace tavrin {

// The application's identity, shared by start-up, the window title and self-test results.
struct Brand {
    const char* name;
    const char* organization;
    const char* version;
    const char* icon;
};

inline constexpr Brand BRAND{"Tavrin", "Tavrin Research", "0.4.1", "assets/tavrin.ico"};

}  // namespace tavrin

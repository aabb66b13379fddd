#include "config/resources.hpp"

#include <system_error>

namespace tavrin {

namespace fs = std::filesystem;

fs::path resource_base_dir() {
    // Never destroyed: a camera thread left stuck in a device read may still load its models
    // while the process exits.
    static const fs::path& base = *new fs::path([] {
        std::error_code error;
        const fs::path executable = fs::read_symlink("/proc/self/exe", error);
        if (!error) {
            // An installed program keeps its resources in <prefix>/share/tavrin.
            const fs::path installed = executable.parent_path().parent_path() / "share" / "tavrin";
            if (fs::is_directory(installed / "protocols", error)) return installed;
        }
        return fs::path(TAVRIN_SOURCE_ROOT);
    }());
    return base;
}

fs::path resource_path(std::string_view relative) { return resource_base_dir() / fs::path(relative); }

bool runs_installed() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return !error && resource_base_dir() == executable.parent_path().parent_path() / "share" / "tavrin";
}

}  // namespace tavrin

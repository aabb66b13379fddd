#include "app/self_test_result.hpp"

#include "config/brand.hpp"
#include "core/files.hpp"

namespace tavrin {

Json self_test_result(std::string_view status) {
    Json result = Json::object();
    result["status"] = status;
    result["version"] = BRAND.version;
    result["verification"] = "explicit-runtime-checks";
    return result;
}

void write_self_test_result(const std::filesystem::path& path, const Json& result) {
    write_file_atomic(std::filesystem::absolute(path), dump_indented(result) + "\n");
}

}  // namespace tavrin

/*
 * Holds the life of a self-test's JSON result: it starts as "running", becomes "failed" through
 * record_failure or "passed" by the caller, and is then written and turned into an exit status.
 */
#include "app/self_test_result.hpp"

#include "config/brand.hpp"
#include "config/log.hpp"
#include "core/files.hpp"

namespace tavrin {

// The stack is taken during construction, while the failing check's frames are still there.
CheckFailed::CheckFailed(const std::string& message) : Error(message), traceback_(format_exception(*this)) {}

void require(bool condition, const std::string& message) {
    if (!condition) throw CheckFailed(message);
}

Json self_test_document() {
    Json document = Json::object();
    document["status"] = "running";
    document["version"] = BRAND.version;
    document["verification"] = "explicit-runtime-checks";
    return document;
}

void record_failure(Json& document, const std::exception& error) {
    document["status"] = "failed";
    document["error"] = error.what();
    const auto* check = dynamic_cast<const CheckFailed*>(&error);
    document["traceback"] = check ? check->traceback() : format_exception(error);
}

int write_self_test_result(const std::filesystem::path& path, const Json& document) {
    // Numbers a check could not compute are written as null, never as invalid JSON.
    write_file_atomic(std::filesystem::absolute(path), dump_indented(with_null_for_non_finite(document)) + "\n");
    // A status of "running" or none at all also gives 1, so an unfinished document does not count
    // as success.
    return document.value("status", "") == "passed" ? 0 : 1;
}

}  // namespace tavrin

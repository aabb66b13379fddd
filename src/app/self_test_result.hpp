#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <string>

namespace tavrin {

// A failed self-test check. It keeps the stack of the failing `require` itself, which a handler
// further out could no longer see.
class CheckFailed : public Error {
public:
    explicit CheckFailed(const std::string& message);
    const std::string& traceback() const { return traceback_; }

private:
    std::string traceback_;
};

// Ordinary run-time code in every build: throws CheckFailed with the message when false.
void require(bool condition, const std::string& message);

// A new result document: `status` "running", `version` and `verification`.
Json self_test_document();

// Marks the document "failed" with the error's message and a stack trace: the failing check's own
// for a CheckFailed, else the one at the handler.
void record_failure(Json& document, const std::exception& error);

// Writes the document with two-space indentation by atomic replacement; returns 0 when it passed.
int write_self_test_result(const std::filesystem::path& path, const Json& document);

}  // namespace tavrin

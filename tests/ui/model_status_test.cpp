/*
 * Checks the two questions asked about a participant's trained model: which one is active, and
 * whether it may be used for guided work. Both are answered from JSON files under
 * models/<participant>, so the tests write those files into a temporary directory and compare the
 * answers. Missing or malformed files must give an empty or false answer, not an exception.
 */
#include "core/files.hpp"
#include "ui/pages/model_status.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::ui;
namespace fs = std::filesystem;

namespace {

// Has the accepted form of an id: 32 lower-case hexadecimal digits.
const std::string kModel = "0123456789abcdef0123456789abcdef";

void write(const fs::path& path, const std::string& text) {
    // The folders do not exist yet in a fresh temporary directory, so they are made before the
    // file is written.
    fs::create_directories(path.parent_path());
    write_file_atomic(path, text);
}

}  // namespace

TEST(ModelStatusTest, ActiveModelNeedsAWellFormedId) {
    TempDir dir;
    const fs::path active = dir / "models" / "P001" / "active.json";
    EXPECT_FALSE(active_model(dir.path(), "P001"));  // no registry
    const struct {
        std::string text;
        bool found;
    } cases[] = {
        {R"({"model_id": ")" + kModel + R"("})", true},
        {R"({"model_id": ")" + kModel.substr(1) + R"("})", false},       // 31 characters
        {R"({"model_id": "0123456789ABCDEF0123456789abcdef"})", false},  // upper-case digits
        {R"({"model_id": 5})", false},
        {R"({"other": 1})", false},
        {R"(["model_id"])", false},
        {R"({"model_id": ")", false},  // truncated
    };
    // Every case overwrites the same file, so an answer remembered from an earlier read would show
    // up as a failure.
    for (const auto& entry : cases) {
        write(active, entry.text);
        const auto model = active_model(dir.path(), "P001");
        EXPECT_EQ(model.has_value(), entry.found) << entry.text;
        if (model) {
            // The result is the model's own folder, named after the id. That folder was not
            // created here, so finding a model does not mean its files exist.
            EXPECT_EQ(*model, dir / "models" / "P001" / kModel);
        }
    }
}

TEST(ModelStatusTest, GuidedModelNeedsProtocolVersionAndEligibleRecognition) {
    TempDir dir;
    write(dir / "models" / "P001" / "active.json", R"({"model_id": ")" + kModel + R"("})");
    const fs::path manifest = dir / "models" / "P001" / kModel / "manifest.json";
    EXPECT_FALSE(guided_model_ready(dir.path(), "P001", "2.3.0"));  // no manifest
    // Each rejected JSON manifest departs from the first in a single point, so one missing
    // condition fails one row. A bare "2.3.0" is refused because the versions must form a list.
    const struct {
        const char* text;
        bool ready;
    } cases[] = {
        {R"({"protocol_versions": ["2.3.0"], "metrics": {"recognition": {"status": "eligible_experimental"}}})", true},
        {R"({"protocol_versions": ["2.1.0"], "metrics": {"recognition": {"status": "eligible_experimental"}}})", false},
        {R"({"metrics": {"recognition": {"status": "eligible_experimental"}}})", false},
        {R"({"protocol_versions": ["2.3.0"], "metrics": {"recognition": {"status": "weak_signal"}}})", false},
        {R"({"protocol_versions": ["2.3.0"], "metrics": {}})", false},
        {R"({"protocol_versions": "2.3.0", "metrics": {"recognition": {"status": "eligible_experimental"}}})", false},
        {"not json", false},
    };
    for (const auto& entry : cases) {
        write(manifest, entry.text);
        EXPECT_EQ(guided_model_ready(dir.path(), "P001", "2.3.0"), entry.ready) << entry.text;
    }
    // P002 has no registry, so another participant's files must not answer for it.
    EXPECT_FALSE(guided_model_ready(dir.path(), "P002", "2.3.0"));
}

// The one-page session summary: the answer first, charts, the first rows, rounded numbers, no script.
#include "core/files.hpp"
#include "research/summary_page.hpp"
#include "research/trial_table.hpp"
#include "support/stored_sessions.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tavrin;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(SummaryPage, PutsTheAnswerBeforeChartsAndRoundsForReading) {
    TempDir dir;
    ResearchStore store(dir / "data");
    const auto camera = fixtures::camera_session(store, store.create_participant());
    const fs::path path = export_summary(store, camera.id, dir / "summary.html");
    const std::string html = read_file(path);

    EXPECT_THAT(html, HasSubstr("content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\""));
    EXPECT_THAT(html, Not(HasSubstr("<script")));
    // No absolute address may appear anywhere, so the inline SVG has to do without its namespace
    // declaration, which contains this text.
    EXPECT_THAT(html, Not(HasSubstr("://")));
    const auto asked = html.find("What was asked");
    const auto answer = html.find("Prediction: <strong>river</strong> <span class=\"pass\">(correct)</span>");
    const auto charts = html.find("<svg");
    // Only the answer needs an assert. A miss gives npos, the largest size_t: a missing question
    // then fails the next check, while a missing chart would pass there but is caught by the count
    // of four below.
    ASSERT_NE(answer, std::string::npos);
    EXPECT_LT(asked, answer);
    EXPECT_LT(answer, charts);
    EXPECT_THAT(html, HasSubstr("Revealed after the commit: river"));
    EXPECT_THAT(html, HasSubstr("<td>0.935</td>")) << "probabilities to three decimals";
    EXPECT_THAT(html, HasSubstr("<td>0.0039</td>")) << "p-values to two significant digits";
    EXPECT_THAT(html, HasSubstr("<td>0.0005</td>"));
    EXPECT_THAT(html, HasSubstr("confidence passed, confirmation passed, agreement passed"));
    EXPECT_THAT(html, Not(HasSubstr("0.93456789")));
    EXPECT_EQ(count_of(html, "<svg"), 4u) << "entropy, confidence, separation, target rank";
    EXPECT_THAT(html, HasSubstr("164 rows; first 100 shown"));
    // The count covers the whole page, so a row of another table that opened with a plain cell
    // would break it.
    EXPECT_EQ(count_of(html, "<tr><td>"), 100u);
}

TEST(SummaryPage, PrivateTargetAndNoTrialsAreSaidPlainly) {
    // The record is made by hand and has no result key, which the page must read as nothing
    // committed.
    Json session = Json{{"id", "x"}, {"mode", "blind"}, {"simulated", false}, {"status", "aborted"}, {"target", nullptr}};
    const std::string html = render_summary_page(session, {});
    EXPECT_THAT(html, HasSubstr("Private (not revealed)"));
    EXPECT_THAT(html, HasSubstr("No result was committed (status: aborted)."));
    EXPECT_THAT(html, HasSubstr("No trials were recorded."));
    EXPECT_EQ(count_of(html, "<svg"), 0u);
}

TEST(SummaryPage, SignificantDigitsDoNotFollowTheLocale) {
    // Two digits are an upper bound: trailing zeros are dropped, and a very small value changes to
    // exponent form, so 1.234e-7 becomes 1.2e-07.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0038961, "0.0039"}, {0.5, "0.5"}, {1.0, "1"}, {1.234e-7, "1.2e-07"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(significant_text(value, 2), text) << value;
}

}  // namespace

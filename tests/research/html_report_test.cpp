/*
 * Checks the report's HTML as plain text, without a browser. Small Json values go through
 * render_html_report, and the tests look for exact fragments of the result or count them, so a
 * change in markup, spacing or number format shows up here.
 */
#include "research/html_report.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace tavrin {
namespace {

// Counts matches that do not overlap. The part must not be empty: the search would then find the
// same position again and never end.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(HtmlReport, HeadHoldsPolicyAndEscapedTitle) {
    const std::string html = render_html_report(Json::object(), "A <b>\"report\"</b>");
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(html.rfind("<!doctype html>\n<html lang=\"en\">", 0), 0u);
    EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                        "style-src 'unsafe-inline'; img-src data:\">"),
              std::string::npos);
    EXPECT_NE(html.find("<title>A &lt;b&gt;&quot;report&quot;&lt;/b&gt;</title>"), std::string::npos);
    // The pattern takes a UTC time with or without fractional seconds, since the class after T
    // allows digits, colons and dots.
    EXPECT_TRUE(std::regex_search(html, std::regex("Generated locally · \\d{4}-\\d\\d-\\d\\dT[0-9:.]+\\+00:00")));
    EXPECT_NE(html.find("<h2>Interpretation</h2>"), std::string::npos);
    EXPECT_EQ(count(html, "<script"), 0u);
}

TEST(HtmlReport, RendersMapsListsAndUnavailableValues) {
    Json data = Json::object();
    data["<script>alert(1)</script>"] = "x's";
    // The key appears as \"mean score\", with the underscore shown as a space, and NaN reads the
    // same as the null in the list below.
    data["mean_score"] = std::numeric_limits<double>::quiet_NaN();
    // A list of plain values is joined into one cell, while the list below holds a map and becomes
    // an ordered list of tables.
    data["flags"] = Json::array({"a", nullptr, 2.5, true});
    data["nested"] = Json::array({Json{{"k", 1}}});
    const std::string html = render_html_report(data);
    EXPECT_NE(html.find("<th>&lt;script&gt;alert(1)&lt;/script&gt;</th><td>x&#x27;s</td>"), std::string::npos);
    EXPECT_NE(html.find("<th>mean score</th><td><span class=\"muted\">Unavailable</span></td>"), std::string::npos);
    EXPECT_NE(html.find("<td>a, Unavailable, 2.5, True</td>"), std::string::npos);
    EXPECT_NE(html.find("<ol><li><table><tr><th>k</th><td>1</td></tr></table></li></ol>"), std::string::npos);
    EXPECT_EQ(count(html, "<script"), 0u);
}

TEST(HtmlReport, LongListsShowTheirFirstHundred) {
    Json trials = Json::array();
    for (int i = 0; i < 250; ++i) trials.push_back(Json{{"trial", i}});
    const std::string html = render_html_report({{"trials", trials}});
    EXPECT_NE(html.find("<p>250 entries; first 100 shown. Full data in JSON export.</p><ol>"), std::string::npos);
    // The trials hold no lists of their own, so each <li> stands for one shown entry.
    EXPECT_EQ(count(html, "<li>"), 100u);
}

TEST(HtmlReport, ChartsFollowTheTrailOfTheirMap) {
    Json held_out = Json::object();
    // The second point has no predicted value and the third ROC rate has no partner, so this map
    // yields one calibration circle and two ROC circles.
    held_out["calibration"] = Json::parse(R"([{"predicted": 0.25, "observed": 0.5}, {"predicted": null, "observed": 1}])");
    held_out["roc_curve"] = Json::parse(R"({"false_positive_rate": [0, 0.5, 1.5], "true_positive_rate": [0, 1]})");
    Json data = {{"metrics", {{"held_out", held_out}}},
                 {"calibration", Json::parse(R"([{"predicted": 1, "observed": 0}])")}};
    const std::string html = render_html_report(data);
    // One chart for the top-level calibration, and two for held_out: its calibration and its ROC
    // curve.
    EXPECT_EQ(count(html, "<svg viewBox=\"0 0 380 330\" role=\"img\""), 3u);
    const auto top = html.find("aria-label=\" reliability\"");
    const auto nested = html.find("aria-label=\"held_out reliability\"");
    ASSERT_NE(top, std::string::npos);
    ASSERT_NE(nested, std::string::npos);
    EXPECT_LT(top, nested);  // the top-level map is visited first
    EXPECT_NE(html.find("aria-label=\"held_out ROC\""), std::string::npos);
    // Points clip to the unit square; a missing coordinate is skipped; unpaired ROC values drop.
    EXPECT_NE(html.find("<circle cx=\"330.00\" cy=\"270.00\" r=\"4\" fill=\"#80d7c6\"/>"), std::string::npos);
    // The unit square maps to x = 50 + 280 * predicted and y = 270 - 220 * observed, with y
    // growing downwards. The point (0.25, 0.5) lands at 50 + 70 = 120 and 270 - 110 = 160.
    EXPECT_NE(html.find("<circle cx=\"120.00\" cy=\"160.00\""), std::string::npos);
    EXPECT_NE(html.find("<circle cx=\"190.00\" cy=\"50.00\""), std::string::npos);
    EXPECT_EQ(count(html, "<circle"), 1u + 1u + 2u);
    EXPECT_NE(html.find("<text x=\"100\" y=\"310\" fill=\"#cfdae0\" font-size=\"13\" font-family=\"sans-serif\">"
                        "False positive rate</text>"),
              std::string::npos);
}

}  // namespace
}  // namespace tavrin

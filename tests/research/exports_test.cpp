/*
 * Checks how results are turned into JSON and CSV, first as single values and then as whole files.
 * The value tests look only at what json_safe and csv_cell_text return, while the fixture tests
 * write below a scratch folder and compare the file byte for byte.
 */
#include "core/error.hpp"
#include "core/files.hpp"
#include "research/exports.hpp"
#include "research/json_safe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <unistd.h>

namespace tavrin {
namespace {

namespace fs = std::filesystem;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder. The
        // folder is removed but not created here, so the exports have to make it themselves.
        dir_ = fs::temp_directory_path() / ("tavrin_exports_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST(JsonSafe, NonFiniteBecomesNullAndArraysBecomeLists) {
    // Non-finite values sit at three depths, so the replacement must recurse through lists and
    // maps. NaN never equals itself, so a leftover one would also fail the comparison.
    const Json value = {{"a", kNan}, {"b", {1.5, -kInf, {{"c", kInf}}}}, {"d", "text"}, {"e", 3}};
    EXPECT_EQ(json_safe(value), Json::parse(R"({"a": null, "b": [1.5, null, {"c": null}], "d": "text", "e": 3})"));
    EXPECT_EQ(json_safe(fs::path("/tmp/x y")), "/tmp/x y");
    EXPECT_EQ(json_safe(Eigen::Vector3d(1, kNan, 3)), Json::parse("[1.0, null, 3.0]"));
    EXPECT_EQ(json_safe(Eigen::MatrixXd::Identity(2, 2)), Json::parse("[[1.0, 0.0], [0.0, 1.0]]"));
}

TEST_F(ExportsTest, JsonExportIsIndentedUtf8WithNullForNonFinite) {
    const fs::path path = dir_ / "nested" / "out.json";
    EXPECT_EQ(export_json(path, {{"word", "straße"}, {"score", kNan}}), path);
    EXPECT_EQ(read_file(path), "{\n  \"word\": \"straße\",\n  \"score\": null\n}");
}

TEST(CsvCells, FormulaLeadsGetOneApostropheAndTheTextStaysUnchanged) {
    // Leading white space is looked past: \" -x\" is marked, with the apostrophe before the space,
    // while a cell of spaces alone stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"=SUM(A1)", "'=SUM(A1)"}, {"+1", "'+1"},         {"-2", "'-2"},           {"@cmd", "'@cmd"},
        {" -x", "' -x"},           {"\t=x", "'\t=x"},     {"\n@x", "'\n@x"},       {"a-b", "a-b"},
        {"x=1", "x=1"},            {"", ""},              {"   ", "   "},         {"plain", "plain"}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(csv_cell_text(text), expected) << text;
    EXPECT_EQ(csv_cell_text(-5), "-5");  // numbers are not texts
    EXPECT_EQ(csv_cell_text(0.25), "0.25");
    EXPECT_EQ(csv_cell_text(true), "True");
    EXPECT_EQ(csv_cell_text(nullptr), "");
    EXPECT_EQ(csv_cell_text(Json::parse(R"({"k": ["é", 1]})")), R"({"k":["é",1]})");
}

TEST_F(ExportsTest, CsvHasBomCrLfFirstAppearanceColumnsAndMinimalQuoting) {
    const fs::path path = dir_ / "rows.csv";
    // Columns are a, b from the first row, then c from the second, whatever order a row lists them
    // in. The text -1 gains an apostrophe while the number 1 does not, and missing cells stay
    // empty.
    export_csv(path, {Json{{"a", 1}, {"b", "x,y"}}, Json{{"c", "say \"hi\""}, {"a", "-1"}}, Json{{"b", "two\nlines"}}});
    EXPECT_EQ(read_file(path),
              "\xEF\xBB\xBF"
              "a,b,c\r\n"
              "1,\"x,y\",\r\n"
              "'-1,,\"say \"\"hi\"\"\"\r\n"
              ",\"two\nlines\",\r\n");
    EXPECT_THROW(export_csv(dir_ / "bad.csv", {Json::array()}), InvalidArgument);
}

}  // namespace
}  // namespace tavrin

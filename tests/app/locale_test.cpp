// Numbers read and written under a comma-decimal locale, set the way the application sets it:
// Qt's application object calls setlocale(LC_ALL, "") with the user's environment.
#include "app/command_line.hpp"
#include "experiments/protocol.hpp"
#include "research/html_report.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>

using namespace tavrin;

namespace {

// One application object for the suite: Qt sets the locale when the first one is made.
class CommaLocale : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("LC_ALL", "de_DE.UTF-8", 1);
        static int argc = 1;
        static char name[] = "locale_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) application_ = std::make_unique<QApplication>(argc, argv);
        // Qt sets the locale only for the first application object of a process; when another
        // test made one earlier, do what it did, with this environment.
        std::setlocale(LC_ALL, "");
    }
    static void TearDownTestSuite() {
        application_.reset();
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LC_ALL");
    }
    void SetUp() override {
        ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "scripts/setup generates de_DE.UTF-8";
    }

private:
    static inline std::unique_ptr<QApplication> application_;
};

}  // namespace

TEST_F(CommaLocale, BuiltInProtocolsValidate) {
    // Loading validates each file; under the comma locale a bound like "0.9999" once read as 0.
    const auto protocols = built_in_protocols();
    EXPECT_EQ(protocols.size(), 8u);
    for (const auto& [name, protocol] : protocols) EXPECT_NO_THROW(protocol.validate()) << name;
}

TEST_F(CommaLocale, ReportWritesDecimalPoints) {
    const Json data = {{"threshold", 0.95},
                       {"metrics", {{"roc_curve", {{"false_positive_rate", {0.0, 0.25}}, {"true_positive_rate", {0.5, 1.0}}}}}}};
    const std::string html = render_html_report(data);
    EXPECT_NE(html.find("0.95"), std::string::npos);
    EXPECT_EQ(html.find("0,95"), std::string::npos);
    // The ROC points (0, 0.5) and (0.25, 1) at 50 + 280 x and 270 - 220 y, with two decimals.
    EXPECT_NE(html.find("cx=\"50.00\" cy=\"160.00\""), std::string::npos);
    EXPECT_NE(html.find("cx=\"120.00\" cy=\"50.00\""), std::string::npos);
}

TEST_F(CommaLocale, CommandLineNumbersParse) {
    EXPECT_EQ(parse_command_line({"--camera-check-seconds", "7.5"}).camera_check_seconds, 7.5);
    EXPECT_THROW(parse_command_line({"--camera-check-seconds", "7,5"}), UsageError);
}

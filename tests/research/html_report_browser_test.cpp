// Renders a report in headless Chromium, kept off the network, and checks what a person would see.
#include "core/files.hpp"
#include "research/html_report.hpp"
#include "research/metrics.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string_view>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the same environment as the test.
extern char** environ;

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// The first executable file called `name` in a folder of PATH.
std::optional<fs::path> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    // The view points into the environment's own string, so nothing may change PATH while the loop
    // runs.
    std::string_view folders(path);
    while (!folders.empty()) {
        // Without a further colon, find returns npos and the clamp takes the rest. For
        // \"/bin:/usr/bin\", end is 4 and five characters go; then end is 8, the clamp removes
        // just those eight, and the loop stops.
        const auto end = std::min(folders.find(':'), folders.size());
        const std::string_view folder = folders.substr(0, end);
        folders.remove_prefix(std::min(end + 1, folders.size()));
        // A shell reads an empty entry as the current directory; here it is passed over, so the
        // result does not depend on where the test is started.
        if (folder.empty()) continue;
        const fs::path candidate = fs::path(folder) / name;
        // Folders usually carry the execute bit too, so access alone would accept a directory of
        // that name.
        if (fs::is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Runs argv with stdout and stderr sent to files; returns the exit status.
int run(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens happen in the child, so the test's own output is untouched. O_TRUNC clears what
    // an earlier run left under the same name.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // With /dev/null as its input, the child cannot sit waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    // The pointers lead into args, which therefore has to outlive the spawn. The interface wants a
    // null-terminated array of non-const char pointers, hence the cast and the final nullptr.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args must hold at least one entry and the first must be
    // a usable path, such as one from find_on_path. Failure comes back as the return value, not
    // through errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // This wait has no limit of its own; the caller puts the timeout program in front of the
    // command for that.
    waitpid(pid, &status, 0);
    // A child ended by a signal also gives -1, which cannot be mistaken for an exit status, since
    // those run from 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Fixture that finds the browser and the timeout program and keeps profiles, logs and output in
// one folder per process. chromium() must run before page_requests() with the same name, because
// the second reads the network log written by the first.
class HeadlessChromium : public ::testing::Test {
protected:
    // scripts/setup installs chromium, so a missing browser is a broken set-up, not a reason to skip.
    void SetUp() override {
        // The first name found wins; the second is looked up only if the first is absent.
        for (const char* name : {"chromium", "chromium-browser"}) {
            if (!browser_) browser_ = find_on_path(name);
        }
        timeout_ = find_on_path("timeout");
        // A failed ASSERT leaves SetUp here, before dir_ is set. The test body is then skipped but
        // TearDown still runs, which is why it checks for an empty dir_.
        ASSERT_TRUE(browser_) << "no chromium on PATH (scripts/setup installs it)";
        ASSERT_TRUE(timeout_) << "no timeout on PATH";
        dir_ = fs::temp_directory_path() / ("tavrin_report_browser_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty() && !std::getenv("TAVRIN_KEEP_BROWSER_DIR")) fs::remove_all(dir_);
    }

    // One headless run with a fresh profile; every host name resolves to nothing, so even the
    // browser's own background services cannot reach the network.
    std::string chromium(const fs::path& page, const std::vector<std::string>& actions, const std::string& name) {
        // A profile per name keeps cache and settings from one run out of the next within a test.
        const fs::path profile = dir_ / (name + "-profile");
        // The command is timeout, then 60 seconds, then the browser with its switches. A browser
        // that hangs is ended and shows up as a non-zero status below.
        std::vector<std::string> args{timeout_->string(), "60", browser_->string(), "--headless=new", "--no-sandbox",
                                      "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                                      "--disable-default-apps", "--disable-sync", "--disable-extensions",
                                      "--disable-domain-reliability", "--disable-client-side-phishing-detection",
                                      "--no-first-run", "--no-default-browser-check", "--no-pings",
                                      "--metrics-recording-only", "--no-proxy-server", "--allow-browser-signin=false",
                                      "--disable-features=Translate,OptimizationHints,MediaRouter,"
                                      "NetworkTimeServiceQuerying,AutofillServerCommunication",
                                      "--host-resolver-rules=MAP * ~NOTFOUND",
                                      "--user-data-dir=" + profile.string(),
                                      "--log-net-log=" + (dir_ / (name + "-net.json")).string(),
                                      "--window-size=1200,1600"};
        args.insert(args.end(), actions.begin(), actions.end());
        args.push_back("file://" + page.string());
        const fs::path out = dir_ / (name + ".out");
        const int status = run(args, out, dir_ / (name + ".err"));
        // EXPECT lets the function go on and return the page text, and the browser's error output
        // becomes the failure message.
        EXPECT_EQ(status, 0) << read_file(dir_ / (name + ".err"));
        return read_file(out);
    }

    // URLs of requests made on behalf of a document (the browser's own service requests carry no
    // origin and were refused name resolution above).
    std::set<std::string> page_requests(const std::string& name) {
        const Json log = parse_json(read_file(dir_ / (name + "-net.json")));
        // The log stores event types as numbers and carries its own table of names, so the number
        // is looked up there and not fixed in the test.
        const int start_job = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"].get<int>();
        std::set<std::string> urls;
        for (const Json& event : log["events"]) {
            // The contains checks come before the reads because indexing a const Json with an
            // absent key is undefined.
            if (event["type"] != start_job || !event.contains("params") || !event["params"].contains("url")) continue;
            const Json& params = event["params"];
            // A request with no initiator counts as the page's, so doubtful cases are reported and
            // not dropped. The set folds repeated URLs into one.
            if (params.value("initiator", "") != "not an origin") urls.insert(params.value("url", ""));
        }
        return urls;
    }

    std::optional<fs::path> browser_;
    std::optional<fs::path> timeout_;
    fs::path dir_;
};

Json report_data() {
    Json trials = Json::array();
    for (int i = 0; i < 250; ++i) {
        // Trial 0 and every seventh after it have no finite score, so unavailable values fall
        // within the part of the list that is shown.
        trials.push_back(Json{{"trial_index", i}, {"score", i % 7 == 0 ? std::numeric_limits<double>::quiet_NaN() : 0.5}});
    }
    // Both classes are needed for a ROC curve. One negative at 0.6 ranks above a positive at 0.4,
    // so the curve is not the perfect one.
    const std::vector<double> labels{0, 0, 0, 1, 1, 1, 0, 1};
    const std::vector<double> probabilities{0.1, 0.3, 0.6, 0.4, 0.8, 0.9, 0.2, 0.7};
    Json data = Json::object();
    // If this key ran as a script it would change the page title, which the test reads back.
    data["<script>document.title='owned'</script>"] = "key with a script tag";
    data["chance_baseline"] = std::numeric_limits<double>::infinity();
    data["metrics"] = {{"held_out", binary_metrics(labels, probabilities)}};
    data["trials"] = trials;
    return data;
}

TEST_F(HeadlessChromium, ReportRendersOfflineWithoutScripts) {
    const fs::path report = export_html_report(dir_ / "report.html", report_data());
    const std::string html = read_file(report);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("http://"), std::string::npos);
    EXPECT_EQ(html.find("https://"), std::string::npos);

    const fs::path screenshot = dir_ / "report.png";
    // One run gives both the page as the browser parsed it and the picture.
    const std::string dom = chromium(report, {"--dump-dom", "--screenshot=" + screenshot.string()}, "report");
    EXPECT_NE(dom.find("<title>Tavrin Research Report</title>"), std::string::npos);
    EXPECT_NE(dom.find("aria-label=\"held_out reliability\""), std::string::npos);
    EXPECT_NE(dom.find("aria-label=\"held_out ROC\""), std::string::npos);
    EXPECT_NE(dom.find("Unavailable"), std::string::npos);
    EXPECT_NE(dom.find("250 entries; first 100 shown."), std::string::npos);
    EXPECT_NE(dom.find("&lt;script&gt;document.title='owned'&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_TRUE(page_requests("report").empty());

    // ASSERT stops here if the picture is absent, since file_size would throw on a missing file.
    ASSERT_TRUE(fs::exists(screenshot));
    EXPECT_GT(fs::file_size(screenshot), 10000u);
    // A PNG file starts with one non-text byte and then these three letters, so the comparison
    // skips byte 0.
    EXPECT_EQ(read_file(screenshot).substr(1, 3), "PNG");
    if (const char* keep = std::getenv("TAVRIN_KEEP_SCREENSHOT")) fs::copy_file(screenshot, keep, fs::copy_options::overwrite_existing);

    // The report's policy is what stops scripts: the same page with a script and an external
    // image added runs neither.
    std::string tampered = html;
    // If </main> were absent, insert would throw on npos, so the test cannot pass with an
    // unchanged page.
    tampered.insert(tampered.find("</main>"),
                    "<script>document.title='ran'</script><img src=\"http://report-probe.invalid/pixel.png\">");
    write_file_atomic(dir_ / "tampered.html", tampered);
    const std::string tampered_dom = chromium(dir_ / "tampered.html", {"--dump-dom"}, "tampered");
    EXPECT_NE(tampered_dom.find("<title>Tavrin Research Report</title>"), std::string::npos);
    // The log is searched for requests that were started, not ones that succeeded. The image's
    // unresolvable host therefore does not explain an empty set: the page must not have asked at
    // all.
    EXPECT_TRUE(page_requests("tampered").empty());
}

}  // namespace
}  // namespace tavrin

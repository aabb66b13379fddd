#pragma once

// Shared pieces of the interface tests: one application object, the shipped vocabulary loaded
// once, a main window on a fresh data directory, and answering modal dialogs.

#include "config/app_config.hpp"
#include "core/json.hpp"
#include "experiments/experiment_worker.hpp"
#include "semantics/vocabulary.hpp"
#include "storage/research_store.hpp"
#include "support/temp_dir.hpp"
#include "ui/main_window.hpp"

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

// The shipped 20,000-word pack, loaded on first use.
std::shared_ptr<const Vocabulary> shipped_vocabulary();

enum class Welcome { Suppressed, Scheduled };

// A data directory with its configuration and store; the window is built on request so tests
// can prepare the preferences first. The first-run welcome is suppressed in memory unless asked
// for, so a test that lets time pass is not interrupted by it.
class WindowFixture {
public:
    WindowFixture();
    explicit WindowFixture(const std::filesystem::path& data_dir, Welcome welcome = Welcome::Suppressed);

    // Cameras for the window, before it is built (the system's by default).
    void use_cameras(CameraServiceOptions options) { camera_options_ = std::move(options); }
    ui::MainWindow& window();
    AppConfig& config() { return *config_; }
    ResearchStore& store() { return *store_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    std::optional<TempDir> temp_;
    std::filesystem::path data_dir_;
    Welcome welcome_ = Welcome::Suppressed;
    std::unique_ptr<AppConfig> config_;
    std::unique_ptr<ResearchStore> store_;
    CameraServiceOptions camera_options_;
    std::unique_ptr<ui::MainWindow> window_;
};

// Runs `action` on the next modal widget that opens (polled; gives up after `timeout_ms`).
void on_next_modal(std::function<void(QWidget*)> action, int timeout_ms = 5000);

// The title and text of the next message box, which is then closed with its default button.
struct SeenMessage {
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
};
void expect_message(std::shared_ptr<SeenMessage> seen);

// The widgets Tab reaches inside `root`, in focus-chain order (visible, enabled, tab-focusable).
std::vector<QWidget*> tab_chain(QWidget* root);

// Empty when every step of the chain moves on in reading order (same row to the right, a later
// row, or the top of the next column to the right) and every stop has an accessible name; otherwise what is wrong, one line each.
std::string reading_order_problems(QWidget* root);

// Visible labels and buttons of `root` whose text needs more room than they were given,
// one line each; empty when nothing is clipped.
std::string clipped_widgets(QWidget* root);

// Lets queued events and timers run for about `ms` milliseconds.
void process_events_for(int ms);

// Lets events run until `done` or about `ms` milliseconds have passed; the last answer of `done`.
bool wait_until(const std::function<bool()>& done, int ms);

// numpy's view of an NPZ archive, read by Debian's python3: member name to [dtype, shape, the
// first two entries of a one-dimensional member]. None when python3 or numpy is missing, which
// scripts/setup installs: a test fails then, it does not skip.
std::optional<Json> numpy_view(const std::filesystem::path& file);
inline constexpr const char* kNoNumpy =
    "/usr/bin/python3 cannot import numpy, which scripts/setup installs (python3-numpy): the archive was not read by numpy";

// The real camera service on a looping, paced clip as the one camera "Fixture camera" (index 0).
CameraServiceOptions fixture_camera(const std::filesystem::path& clip);

// Answers the next consent dialog: consents, sets the raw-video box to `retain` and accepts.
void consent_when_asked(bool retain);

// On the camera page: consent (with or without raw video), then the camera until its signal has
// held usable for a second. False, with the page's hint and the camera's quality in `why`, when
// it never did.
bool start_fixture_camera(ui::MainWindow& window, bool retain, std::string& why);

// On the guided search page: a camera evaluation session of the "random" strategy over 200 words
// and up to 1000 probes, with an autopilot answering its stimulus window. Its worker once the
// session row exists; null when the start was refused or no row came.
ExperimentWorker* start_camera_session(ui::MainWindow& window);

// The worker of the session just started, once its preparation has ended (null if none started).
ExperimentWorker* started_worker(ui::MainWindow& window);

// The colour at a logical position of a grabbed image, as "#rrggbb".
QString pixel_name(const QImage& image, int x, int y);

// Where a gallery saves its shots: TAVRIN_SHOTS_DIR when set, else `fallback`; created.
std::filesystem::path gallery_shots_dir(const std::filesystem::path& fallback);

// Lets pending paints finish, then saves the widget as a PNG.
void save_shot(QWidget* widget, const std::filesystem::path& path);

}  // namespace tavrin::test

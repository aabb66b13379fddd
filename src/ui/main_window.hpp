#pragma once

#include "camera/camera_service.hpp"
#include "experiments/protocol.hpp"
#include "storage/research_store.hpp"
#include "ui/session/window_protocol.hpp"

#include <QMainWindow>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenuBar;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace tavrin {
class AppConfig;
class ResearchStore;
class Vocabulary;
}  // namespace tavrin

namespace tavrin::ui {

class AtlasPage;
class CameraController;
class CameraPage;
class DashboardPage;
class ExperimentsPage;
class HomePage;
class Job;
class LimitationsPage;
class ModelsPage;
class ParticipantsPage;
class SessionController;
class SettingsPage;

// The application's one main window: the navigation column, the top bar with the participant
// selector, the stack of nine pages and the status line. It owns every page and controller
// and the shared services they report through (alerts, confirmations, status, navigation).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kPageCount = 9;
    enum Page { Home, Experiments, Camera, Participants, Dashboard, Models, Atlas, Settings, Limitations };

    // A stored protocol that breaks a rule is set aside for the default one, and the status line says so.
    // `camera_options` choose the cameras and how they open (the system's by default).
    MainWindow(AppConfig& config, ResearchStore& store, std::shared_ptr<const Vocabulary> vocabulary,
               CameraServiceOptions camera_options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppConfig& config() const { return config_; }
    ResearchStore& store() const { return store_; }
    const std::shared_ptr<const Vocabulary>& vocabulary() const { return vocabulary_; }

    void navigate(int index);
    void toggle_research_tools(bool visible);
    // The first-run welcome; nothing once the preferences say onboarded.
    void welcome();
    // A modal warning titled "Tavrin".
    void alert(const QString& message);
    // A modal question; true only for Yes.
    bool confirm(const QString& message);
    void show_status(const QString& text);

    // Stores the theme choice, then applies its effective palette to the window.
    void set_theme(const QString& name);
    // The effective theme the window is painted with.
    std::string theme() const;

    std::optional<std::string> selected_participant() const;
    void select_participant(const std::string& id);
    // Refills the participant selector from the store, keeping the selection where it can.
    void refresh_participants();
    // Refills the newest results from the store.
    void refresh_sessions();
    // The same two refreshes from records already read (off the GUI thread).
    void show_participants(const Json& participants);
    void show_sessions(std::vector<SessionSummary> sessions);
    // Shows a stored session on the records page under its own condition, selected.
    void open_in_records(const std::string& session_id);
    void show_licenses();

    // While a session runs every navigation button and the participant selector are disabled;
    // a paused session lets the participant reach the guided search and camera pages.
    void set_navigation_enabled(bool enabled);
    void enable_recovery_navigation();

    // The close a signal asks for, with no question or alert: stops the session and waits up to
    // `wait_ms` for the worker to store it, stops the camera (samples flushed, recording closed)
    // and waits for a background job within the same time. True when nothing runs any more.
    bool end_for_quit(int wait_ms);

    // True while a background job (training, validation) runs.
    bool job_running() const;
    // Starts `job` as the window's one background job; refused (false, the job is deleted)
    // while another runs. A finished job stays referenced until the next one.
    bool start_job(Job* job);
    // True when the camera signal is usable and has stayed so for a full second.
    bool camera_ready() const;
    // One quality tick: readiness texts, the start rule's notice and the recovery buttons.
    void refresh_quality();

    QStackedWidget* stack() const { return stack_; }
    const std::array<QPushButton*, kPageCount>& nav() const { return nav_; }
    QCheckBox* research_tools_box() const { return research_tools_; }
    QComboBox* participant_box() const { return participant_; }
    QLabel* camera_indicator() const { return camera_indicator_; }
    QLabel* status_line() const { return status_; }
    QMenuBar* menu_bar() const { return menu_bar_; }
    HomePage* home_page() const { return home_; }
    ExperimentsPage* experiments_page() const { return experiments_; }
    CameraPage* camera_page() const { return camera_; }
    ParticipantsPage* participants_page() const { return participants_; }
    DashboardPage* dashboard_page() const { return dashboard_; }
    SettingsPage* settings_page() const { return settings_; }
    ModelsPage* models_page() const { return models_; }
    AtlasPage* atlas_page() const { return atlas_; }
    SessionController& session() const { return *session_; }
    CameraController& camera() const { return *camera_control_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply_theme(const std::string& effective);
    QWidget* build_sidebar();
    QWidget* build_content();
    void build_pages(CameraServiceOptions camera_options);
    void add_page(QWidget* page);
    double quality_threshold() const;
    void open_folder(const QString& path);

    AppConfig& config_;
    ResearchStore& store_;
    std::shared_ptr<const Vocabulary> vocabulary_;
    WindowProtocol initial_;

    std::array<QPushButton*, kPageCount> nav_{};
    QCheckBox* research_tools_ = nullptr;
    QComboBox* participant_ = nullptr;
    QLabel* camera_indicator_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* status_ = nullptr;
    QMenuBar* menu_bar_ = nullptr;
    QTimer* quality_timer_ = nullptr;

    HomePage* home_ = nullptr;
    ExperimentsPage* experiments_ = nullptr;
    CameraPage* camera_ = nullptr;
    ParticipantsPage* participants_ = nullptr;
    DashboardPage* dashboard_ = nullptr;
    ModelsPage* models_ = nullptr;
    AtlasPage* atlas_ = nullptr;
    SettingsPage* settings_ = nullptr;
    LimitationsPage* limitations_ = nullptr;

    std::unique_ptr<SessionController> session_;
    CameraController* camera_control_ = nullptr;
    Job* job_ = nullptr;
    // The sessions of the home page's recent results, in row order.
    std::vector<std::string> recent_ids_;
};

}  // namespace tavrin::ui

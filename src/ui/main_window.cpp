#include "ui/main_window.hpp"

#include "config/app_config.hpp"
#include "config/brand.hpp"
#include "config/resources.hpp"
#include "semantics/vocabulary.hpp"
#include "storage/research_store.hpp"
#include "ui/dialogs/welcome_dialog.hpp"
#include "ui/main_menu.hpp"
#include "ui/message_box.hpp"
#include "ui/page.hpp"
#include "ui/pages/atlas_page.hpp"
#include "ui/pages/camera_controller.hpp"
#include "ui/pages/camera_page.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/pages/data_deletion.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/pages/home_page.hpp"
#include "ui/pages/limitations_page.hpp"
#include "ui/pages/models_page.hpp"
#include "ui/pages/participants_page.hpp"
#include "ui/pages/settings_page.hpp"
#include "ui/dialogs/welcome_dialog.hpp"
#include "ui/pages/session_records.hpp"
#include "ui/plain_text.hpp"
#include "ui/session/job.hpp"
#include "ui/session/session_controller.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"
#include "ui/session/window_protocol.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace {

constexpr const char* kNavigation[MainWindow::kPageCount] = {"Find a word",   "Guided search",      "Camera & signal",
                                                             "Participants",  "Evidence history",   "Personal model",
                                                             "3D word atlas", "Settings & privacy", "About the method"};
// Research pages whose navigation shows only with "Show research tools".
constexpr int kResearchPages[] = {MainWindow::Participants, MainWindow::Dashboard, MainWindow::Limitations};
constexpr int kRecentSessions = 4;
constexpr int kCloseWaitMs = 10000;

QString text_setting(const Json& settings, const char* key, const char* fallback) {
    const auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

QString prefix(const Json& value, int length) { return plain_qtext(value).left(length); }

constexpr QSize kPreferredWindowSize(1440, 900);
constexpr QSize kMinimumWindowSize(1280, 720);
// Room for the frame and title bar the desktop adds around the window.
constexpr QSize kWindowFrameAllowance(16, 48);

// The preferred size where the screen has room, never larger than the screen's free area, and
// never below the minimum (on a smaller screen the window opens at the minimum size).
QSize opening_size(const QScreen* screen) {
    if (!screen) return kPreferredWindowSize;
    return kPreferredWindowSize.boundedTo(screen->availableSize() - kWindowFrameAllowance).expandedTo(kMinimumWindowSize);
}

}  // namespace

MainWindow::MainWindow(AppConfig& config, ResearchStore& store, std::shared_ptr<const Vocabulary> vocabulary,
                       CameraServiceOptions camera_options, QWidget* parent)
    : QMainWindow(parent),
      config_(config),
      store_(store),
      vocabulary_(std::move(vocabulary)),
      initial_(window_protocol(config_)) {
    setWindowTitle("Tavrin · Word Inference");
    setWindowIcon(QIcon(QString::fromStdString(resource_path("assets/tavrin.svg").string())));
    setMinimumSize(kMinimumWindowSize);
    resize(opening_size(QGuiApplication::primaryScreen()));
    apply_theme(text_setting(config_.settings, "theme", DEFAULT_THEME).toStdString());

    auto* central = new QWidget;
    auto* frame = new QHBoxLayout(central);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    frame->addWidget(build_sidebar());
    frame->addWidget(build_content(), 1);
    setCentralWidget(central);
    build_pages(std::move(camera_options));
    build_main_menu(*this);

    refresh_participants();
    refresh_sessions();
    navigate(Home);
    if (text_setting(config_.settings, "theme", DEFAULT_THEME) == SYSTEM_THEME) set_theme(SYSTEM_THEME);

    QCoreApplication::instance()->installEventFilter(this);
    quality_timer_ = new QTimer(this);
    quality_timer_->setInterval(500);
    connect(quality_timer_, &QTimer::timeout, this, [this] { refresh_quality(); });
    quality_timer_->start();

    if (config_.unreadable_preferences) {
        show_status("Unreadable preferences were kept as " +
                    QString::fromStdString(config_.unreadable_preferences->string()) + "; defaults are in use.");
    }
    if (initial_.notice) show_status(QString::fromStdString(*initial_.notice));
    if (config_.settings.value("onboarded", Json(false)) != Json(true)) {
        QTimer::singleShot(300, this, [this] { welcome(); });
    }
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::build_sidebar() {
    auto* sidebar = new QFrame;
    sidebar->setObjectName("sidebar");
    sidebar->setFixedWidth(226);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(20, 30, 20, 24);
    layout->setSpacing(8);

    auto* brand = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(windowIcon().pixmap(38, 38));
    icon->setFixedSize(38, 38);
    brand->addWidget(icon);
    brand->addWidget(label(BRAND.name, "title"));
    brand->addStretch(1);
    layout->addLayout(brand);
    layout->addWidget(label("WORD INFERENCE", "eyebrow"));
    layout->addSpacing(28);
    for (int index = 0; index < kPageCount; ++index) {
        QPushButton* entry = button(kNavigation[index], [this, index] { navigate(index); });
        entry->setCheckable(true);
        nav_[static_cast<std::size_t>(index)] = entry;
        layout->addWidget(entry);
    }
    research_tools_ = new QCheckBox("Show research tools");
    connect(research_tools_, &QCheckBox::toggled, this, [this](bool visible) { toggle_research_tools(visible); });
    layout->addWidget(research_tools_);
    toggle_research_tools(false);
    layout->addStretch(1);
    layout->addWidget(label("●  Local processing only", "subtitle"));
    layout->addWidget(label(QString("v%1  ·  Experimental").arg(BRAND.version), "subtitle"));
    return sidebar;
}

QWidget* MainWindow::build_content() {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(34, 25, 34, 20);
    layout->setSpacing(18);

    auto* top = new QHBoxLayout;
    // The menus sit in the top bar, so the window's top edge stays the content background; on a
    // narrow window the eyebrow beside them takes two lines instead of being cut.
    menu_bar_ = new QMenuBar;
    menu_bar_->setNativeMenuBar(false);
    top->addWidget(menu_bar_);
    top->addSpacing(12);
    top->addWidget(label("PRIVATE WORD INFERENCE · LOCAL RESEARCH", "eyebrow", true), 1);
    top->addStretch(1);
    QLabel* participant_label = label("Participant", "subtitle");
    participant_ = new QComboBox;
    participant_->setMinimumWidth(115);
    participant_->setAccessibleName("Participant");
    participant_label->setBuddy(participant_);
    top->addWidget(participant_label);
    top->addWidget(participant_);
    top->addSpacing(18);
    camera_indicator_ = label("○ Camera off", "subtitle");
    top->addWidget(camera_indicator_);
    layout->addLayout(top);

    stack_ = new QStackedWidget;
    layout->addWidget(stack_, 1);
    status_ = label("Ready · All computation stays on this computer", "subtitle");
    layout->addWidget(status_);
    return content;
}

void MainWindow::add_page(QWidget* page) { stack_->addWidget(scrolled_page(page)); }

void MainWindow::build_pages(CameraServiceOptions camera_options) {
    home_ = new HomePage(static_cast<long long>(vocabulary_->size()), vocabulary_->vectors().cols());
    add_page(home_);
    experiments_ = new ExperimentsPage(static_cast<int>(vocabulary_->size()));
    add_page(experiments_);
    camera_ = new CameraPage(text_setting(config_.settings, "camera_resolution", "640 × 480"),
                             text_setting(config_.settings, "camera_fps", "30"));
    add_page(camera_);
    participants_ = new ParticipantsPage(*this);
    add_page(participants_);
    dashboard_ = new DashboardPage(*this);
    add_page(dashboard_);
    models_ = new ModelsPage(*this);
    add_page(models_);
    atlas_ =
        new AtlasPage(vocabulary_, QString::fromStdString(grouped_count(static_cast<long long>(vocabulary_->size()))) +
                      QString(" offline content words · %1 semantic dimensions · ").arg(vocabulary_->vectors().cols()) +
                      QString::fromStdString(vocabulary_->version()));
    add_page(atlas_);
    settings_ = new SettingsPage(text_setting(config_.settings, "theme", DEFAULT_THEME),
                                 QString::fromStdString(config_.data_dir.string()));
    add_page(settings_);
    limitations_ = new LimitationsPage;
    add_page(limitations_);

    camera_control_ = new CameraController(*this, *camera_, std::move(camera_options));
    session_ = std::make_unique<SessionController>(*this, *experiments_, initial_.protocol);
    connect(camera_, &CameraPage::resume_requested, this, [this] { session_->toggle_session_pause(); });

    connect(home_, &HomePage::setup_camera_requested, this, [this] { navigate(Camera); });
    connect(home_, &HomePage::guided_search_requested, this, [this] { session_->begin_guided_search(); });
    connect(home_, &HomePage::personal_calibration_requested, this, [this] { session_->prepare_personal_model(); });
    connect(home_, &HomePage::atlas_requested, this, [this] { navigate(Atlas); });
    connect(home_, &HomePage::synthetic_preview_requested, this, [this] { session_->quick_simulation(); });
    connect(home_, &HomePage::recent_opened, this, [this](int row) {
        if (row >= 0 && row < static_cast<int>(recent_ids_.size())) open_in_records(recent_ids_[static_cast<std::size_t>(row)]);
    });
    connect(settings_, &SettingsPage::theme_chosen, this, [this](const QString& name) { set_theme(name); });
    connect(settings_, &SettingsPage::data_folder_requested, this,
            [this] { open_folder(QString::fromStdString(config_.data_dir.string())); });
    connect(settings_, &SettingsPage::logs_folder_requested, this,
            [this] { open_folder(QString::fromStdString(config_.logs_dir().string())); });
    connect(settings_, &SettingsPage::licenses_requested, this, [this] { show_licenses(); });
    connect(settings_, &SettingsPage::raw_deletion_requested, this, [this] { delete_raw_recordings(*this); });
    connect(settings_, &SettingsPage::all_deletion_requested, this, [this] { delete_all_research_data(*this); });
    connect(participant_, &QComboBox::currentTextChanged, this, [this] { session_->update_experiment_notice(); });
}

void MainWindow::navigate(int index) {
    stack_->setCurrentIndex(index);
    for (int i = 0; i < kPageCount; ++i) nav_[static_cast<std::size_t>(i)]->setChecked(i == index);
    if (index == Dashboard) refresh_sessions();
}

void MainWindow::toggle_research_tools(bool visible) {
    for (const int index : kResearchPages) nav_[static_cast<std::size_t>(index)]->setVisible(visible);
}

void MainWindow::welcome() {
    if (config_.settings.value("onboarded", Json(false)) == Json(true)) return;
    WelcomeDialog dialog(this);
    dialog.exec();
    config_.settings["onboarded"] = true;
    try {
        config_.save();
    } catch (const std::exception& error) {
        alert(QString::fromStdString(error.what()));
    }
}

void MainWindow::alert(const QString& message) { show_warning(this, BRAND.name, message); }

bool MainWindow::confirm(const QString& message) { return ask_yes_no(this, "Confirm permanent deletion", message); }

void MainWindow::show_status(const QString& text) { status_->setText(text); }

void MainWindow::apply_theme(const std::string& effective) {
    setProperty(THEME_PROPERTY, QString::fromStdString(effective));
    setStyleSheet(stylesheet(effective));
    color_titlebar(this, paint_palette(this));
    if (settings_) settings_->show_palette(effective);
    // Painted widgets read the palette when they paint.
    for (QWidget* child : findChildren<QWidget*>()) child->update();
}

void MainWindow::set_theme(const QString& name) {
    config_.settings["theme"] = name.toStdString();
    try {
        config_.save();
    } catch (const std::exception& error) {
        alert(QString::fromStdString(error.what()));
    }
    apply_theme(effective_theme(name.toStdString()));
}

std::string MainWindow::theme() const { return property(THEME_PROPERTY).toString().toStdString(); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // "System" follows the desktop: Qt tells the application object when the platform palette changes.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange &&
        text_setting(config_.settings, "theme", DEFAULT_THEME) == SYSTEM_THEME) {
        apply_theme(effective_theme(SYSTEM_THEME));
    }
    return QMainWindow::eventFilter(watched, event);
}

std::optional<std::string> MainWindow::selected_participant() const {
    if (participant_->currentIndex() < 0 || participant_->currentText().isEmpty()) return std::nullopt;
    return participant_->currentText().toStdString();
}

void MainWindow::select_participant(const std::string& id) {
    const int index = participant_->findText(QString::fromStdString(id));
    if (index >= 0) participant_->setCurrentIndex(index);
}

void MainWindow::refresh_participants() { show_participants(store_.participants()); }

void MainWindow::show_participants(const Json& participants) {
    const QString remembered = participant_->currentText();
    {
        const QSignalBlocker blocker(participant_);
        participant_->clear();
        for (const Json& record : participants) participant_->addItem(plain_qtext(record["id"]));
        const int index = participant_->findText(remembered);
        if (index >= 0) participant_->setCurrentIndex(index);
    }
    participants_->show_table(participants);
    session_->update_experiment_notice();
}

void MainWindow::refresh_sessions() { show_sessions(store_.session_summaries()); }

void MainWindow::show_sessions(std::vector<SessionSummary> sessions) {
    std::vector<std::vector<Json>> rows;
    recent_ids_.clear();
    for (const SessionSummary& summary : sessions) {
        if (static_cast<int>(rows.size()) == kRecentSessions) break;
        const Json& session = summary.record;
        recent_ids_.push_back(session["id"].get<std::string>());
        rows.push_back({session["participant_id"], session["mode"],
                        session_source(session).toStdString(), session["status"],
                        prefix(session["created"], 10).toStdString()});
    }
    home_->show_recent(rows);
    dashboard_->refresh_sessions(std::move(sessions));
}

void MainWindow::open_in_records(const std::string& session_id) {
    // The records page opens without ticking "Show research tools": the user did not ask for it.
    if (!nav_[Dashboard]->isEnabled()) return;
    navigate(Dashboard);
    dashboard_->open_session(session_id);
}

void MainWindow::set_navigation_enabled(bool enabled) {
    for (QPushButton* entry : nav_) entry->setEnabled(enabled);
    participant_->setEnabled(enabled);
}

void MainWindow::enable_recovery_navigation() {
    nav_[Experiments]->setEnabled(true);
    nav_[Camera]->setEnabled(true);
}

bool MainWindow::job_running() const { return job_ && job_->isRunning(); }

bool MainWindow::start_job(Job* job) {
    if (job_running()) {
        job->deleteLater();
        return false;
    }
    if (job_) job_->deleteLater();
    job_ = job;
    job_->setParent(this);
    job_->start();
    return true;
}

double MainWindow::quality_threshold() const {
    // The session controller asks for readiness while it is being built.
    return (session_ ? session_->protocol() : initial_.protocol).real("quality_threshold");
}

bool MainWindow::camera_ready() const { return camera_control_->live().camera_ready(quality_threshold()); }

void MainWindow::refresh_quality() {
    const LiveSignal::Tick tick = camera_control_->live().tick(quality_threshold());
    if (session_->paused()) session_->show_recovery_state(tick.stable, tick.recovery_text);
    session_->update_experiment_notice();
    home_->set_readiness(camera_ready()
                             ? "Live camera ready · " + QString(session_->guided_model_ready()
                                                                    ? "Personal model available"
                                                                    : "No calibration needed for field search")
                             : "Camera required · Connect a live feed to begin a session");
    camera_control_->refresh(tick);
}

void MainWindow::open_folder(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void MainWindow::show_licenses() { show_license_bundle(this, resource_path("LICENSES.txt")); }

bool MainWindow::end_for_quit(int wait_ms) {
    const QDeadlineTimer deadline(wait_ms);
    const bool stored = session_->stop_for_close(wait_ms);
    camera_control_->stop_camera();
    if (job_ && job_->isRunning()) job_->wait(deadline);
    return stored && !job_running();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Stopping goes through the worker so the store records how the session ended.
    if (!session_->stop_for_close(kCloseWaitMs)) {
        alert("The experiment is saving. Please wait before closing.");
        event->ignore();
        return;
    }
    if (job_running()) {
        alert("Model training is still running. Please wait for completion before closing.");
        event->ignore();
        return;
    }
    camera_control_->stop_camera();
    event->accept();
}

}  // namespace tavrin::ui

#include "app/startup.hpp"

#include "app/camera_diagnostic.hpp"
#include "app/collection_smoke.hpp"
#include "app/command_line.hpp"
#include "app/data_dir_lock.hpp"
#include "app/display_guard.hpp"
#include "app/export_commands.hpp"
#include "app/first_paint.hpp"
#include "app/gui_smoke.hpp"
#include "app/live_camera_smoke.hpp"
#include "app/quit_signals.hpp"
#include "app/redecode_mode.hpp"
#include "app/scratch_store.hpp"
#include "app/smoke_test.hpp"
#include "config/app_config.hpp"
#include "config/brand.hpp"
#include "config/data_directory.hpp"
#include "config/log.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "semantics/vocabulary.hpp"
#include "storage/research_store.hpp"
#include "ui/main_window.hpp"
#include "ui/message_box.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLockFile>
#include <QMessageBox>

#include <cstdlib>
#include <sys/stat.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// The Qt application object: the one already in the process, or one made here with only the
// program name as its arguments.
std::unique_ptr<QApplication> ensure_application(const CommandLine& line, const char* program) {
    static int qt_argc = 1;
    static char* qt_argv[] = {const_cast<char*>(program), nullptr};
    std::unique_ptr<QApplication> owned;
    if (!QApplication::instance()) {
        // Without a display Qt would abort; the start ends with one sentence instead.
        const DisplayGuard guard([&line](const std::string& message) {
            if (line.gui_smoke) write_file_atomic(fs::absolute(*line.gui_smoke), failure_document(message) + "\n");
        });
        owned = std::make_unique<QApplication>(qt_argc, qt_argv);
    }
    QApplication::setApplicationName(BRAND.name);
    QApplication::setOrganizationName(BRAND.organization);
    QApplication::setApplicationVersion(BRAND.version);
    return owned;
}

// The result file of the mode this start runs, if it has one.
std::optional<std::string> result_path(const CommandLine& line) {
    for (const auto* path : {&line.live_camera_smoke, &line.collection_smoke, &line.smoke_test, &line.camera_diagnostic}) {
        if (*path) return **path;
    }
    return line.gui_smoke;
}

// The single-instance lock, taken before anything is written into the data directory: a second
// instance must not migrate preferences, rotate the log or add records beside the one that runs,
// and a self-test must not write into a directory a window is using. Returns null after reporting
// the refusal: the failure document for a mode with a result file, else an information box.
std::unique_ptr<QLockFile> take_data_directory(const CommandLine& line, const char* program,
                                               std::unique_ptr<QApplication>& application) {
    DataDirLock taken = lock_data_directory(default_data_dir());
    if (taken.lock) return std::move(taken.lock);
    if (const auto path = result_path(line)) {
        // Said first: the result file may not be writable for the same reason.
        std::cerr << fs::path(program).filename().string() << ": " << taken.refusal << "\n";
        write_file_atomic(fs::absolute(*path), failure_document(taken.refusal) + "\n");
    } else {
        application = ensure_application(line, program);
        QMessageBox::information(nullptr, BRAND.name, QString::fromStdString(taken.refusal));
    }
    return nullptr;
}

// --data-dir, absolute with links resolved, reaches the configuration and child processes through
// the environment. A path that cannot be resolved (a link loop) is refused with one sentence.
void point_at_data_dir(const std::string& option) {
    std::error_code error;
    fs::path absolute = fs::absolute(option, error);
    if (!error) absolute = fs::weakly_canonical(absolute, error);
    if (error) throw Error("Tavrin cannot use the data directory " + option + ": " + error.message() + ".");
    ::setenv("TAVRIN_DATA_DIR", absolute.c_str(), /*overwrite=*/1);
}

int run_interactive(const CommandLine& line, AppConfig& config, const char* program,
                    std::unique_ptr<QApplication> owned) {
    if (!owned) owned = ensure_application(line, program);

    // Recovery runs before any window exists, so no session is ever shown as still running.
    std::unique_ptr<ResearchStore> store;
    std::shared_ptr<const Vocabulary> vocabulary;
    std::unique_ptr<ui::MainWindow> window;
    try {
        store = std::make_unique<ResearchStore>(config.data_dir);
        store->recover_interrupted();
        QElapsedTimer pack_timer;
        pack_timer.start();
        vocabulary = Vocabulary::load({}, config.data_dir / "cache");
        const double pack_ms = static_cast<double>(pack_timer.nsecsElapsed()) / 1e6;
        QElapsedTimer window_timer;
        window_timer.start();
        window = std::make_unique<ui::MainWindow>(config, *store, vocabulary);
        new FirstPaintLog(window.get(), pack_ms, static_cast<double>(window_timer.nsecsElapsed()) / 1e6);
        window->show();
    } catch (const std::exception& error) {
        Logger().exception("Application initialization failed", error);
        if (line.gui_smoke) {
            write_file_atomic(fs::absolute(*line.gui_smoke), failure_document(error.what()) + "\n");
        } else {
            ui::show_critical(nullptr, BRAND.name,
                              QString::fromStdString(std::string("Tavrin could not initialize: ") + error.what() +
                                                     "\nDiagnostics: " + config.logs_dir().string()));
        }
        return 1;
    }

    if (line.gui_smoke) {
        // Only in memory: the welcome stays due for the next real start.
        config.settings["onboarded"] = true;
        schedule_gui_smoke(*line.gui_smoke, *qApp, *window, *vocabulary);
    }
    // A logout or `kill` ends the session as closing the window does.
    int quit_status = -1;
    const QuitSignals quit_signals([&quit_status, &window](int signal_number) {
        quit_status = 128 + signal_number;
        quit_window_on_signal(*window, signal_number);
    });
    const int status = QApplication::exec();
    return quit_status >= 0 ? quit_status : status;
}

}  // namespace

void apply_thread_defaults() {
    for (const char* name : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"}) {
        ::setenv(name, "2", /*overwrite=*/0);
    }
}

std::string failure_document(const std::string& message) {
    Json document = Json::object();
    document["status"] = "failed";
    document["error"] = message;
    return dump_ascii(document);
}

int run_tavrin(int argc, char** argv) {
    const std::string program = argc > 0 ? fs::path(argv[0]).filename().string() : BRAND.name;
    std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);

    CommandLine line;
    try {
        line = parse_command_line(arguments);
    } catch (const UsageError& error) {
        std::cerr << usage_line(program) << program << ": error: " << error.what() << "\n";
        return 2;
    }
    if (line.help) {
        std::cout << help_text(program);
        return 0;
    }

    apply_thread_defaults();
    // What Tavrin writes is private to its user whatever umask it was started with. Each of its
    // writers sets its own modes; this also covers files that libraries create, such as the lock.
    ::umask(077);

    std::unique_ptr<QApplication> application;
    std::unique_ptr<QLockFile> lock;
    std::optional<AppConfig> config;
    try {
        if (line.data_dir) point_at_data_dir(*line.data_dir);
        lock = take_data_directory(line, argc > 0 ? argv[0] : BRAND.name, application);
        if (!lock) return 1;
        config.emplace();
        configure_logging(config->data_dir);
        remove_abandoned_scratch_stores(config->data_dir);
    } catch (const std::exception& error) {
        // Nothing to recover from here: the data directory or its log cannot be used.
        std::cerr << program << ": " << error.what() << "\n";
        return 1;
    }

    if (is_export_command(line)) return run_export_command(line, config->data_dir);
    if (line.live_camera_smoke) {
        return run_live_camera_smoke(*line.live_camera_smoke, *line.camera_name, line.camera_check_seconds);
    }
    if (line.collection_smoke) return run_collection_smoke(*line.collection_smoke, *config);
    if (line.smoke_test) return run_smoke(*line.smoke_test, *config);
    if (line.camera_diagnostic) return run_camera_diagnostic(*line.camera_diagnostic);
    if (line.redecode) return run_redecode(line, *config);
    return run_interactive(line, *config, argc > 0 ? argv[0] : BRAND.name, std::move(application));
}

}  // namespace tavrin

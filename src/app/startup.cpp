#include "app/startup.hpp"

#include "app/camera_diagnostic.hpp"
#include "app/command_line.hpp"
#include "app/display_guard.hpp"
#include "app/first_paint.hpp"
#include "app/gui_smoke.hpp"
#include "app/live_camera_smoke.hpp"
#include "app/self_test_result.hpp"
#include "app/smoke_test.hpp"
#include "config/app_config.hpp"
#include "config/brand.hpp"
#include "config/log.hpp"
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

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockMessage =
    "Another Tavrin window is already using this data directory. Close it or select a different --data-dir.";

// Modes whose components have not been built into this program yet say so honestly.
int unavailable_mode(const std::string& result_path, const std::string& what) {
    const std::string message = what + " is not available in this build.";
    Logger().error(message);
    Json result = self_test_document();
    result["status"] = "failed";
    result["error"] = message;
    write_self_test_result(result_path, result);
    std::cerr << message << "\n";
    return 1;
}

int run_interactive(const CommandLine& line, AppConfig& config, const char* program) {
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
    // Qt adopts the desktop's locale; numbers in files and checks must keep the "." decimal point.
    std::setlocale(LC_NUMERIC, "C");

    const fs::path lock_path = config.data_dir / "settings" / "application.lock";
    QLockFile lock(QString::fromStdString(lock_path.string()));
    // Only a lock whose process is gone counts as stale, however old a live holder's lock is.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        Logger().warning(kLockMessage);
        if (line.gui_smoke) {
            write_file_atomic(fs::absolute(*line.gui_smoke), failure_document(kLockMessage) + "\n");
        } else {
            QMessageBox::information(nullptr, BRAND.name, kLockMessage);
        }
        return 1;
    }

    // Recovery runs before any window exists, so no session is ever shown as still running.
    std::unique_ptr<ResearchStore> store;
    std::shared_ptr<const Vocabulary> vocabulary;
    std::unique_ptr<ui::MainWindow> window;
    try {
        store = std::make_unique<ResearchStore>(config.data_dir);
        store->recover_interrupted();
        QElapsedTimer pack_timer;
        pack_timer.start();
        vocabulary = Vocabulary::load();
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
    return QApplication::exec();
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

    if (line.data_dir && !line.data_dir->empty()) {
        const fs::path absolute = fs::weakly_canonical(fs::absolute(*line.data_dir));
        ::setenv("TAVRIN_DATA_DIR", absolute.c_str(), /*overwrite=*/1);
    }
    apply_thread_defaults();

    std::optional<AppConfig> config;
    try {
        config.emplace();
        configure_logging(config->data_dir);
    } catch (const std::exception& error) {
        // Nothing to recover from here: the data directory or its log cannot be used.
        std::cerr << program << ": " << error.what() << "\n";
        return 1;
    }

    if (line.live_camera_smoke) {
        return run_live_camera_smoke(*line.live_camera_smoke, *line.camera_name, line.camera_check_seconds);
    }
    if (line.collection_smoke) return unavailable_mode(*line.collection_smoke, "The collection self-test");
    if (line.smoke_test) return run_smoke(*line.smoke_test, *config);
    if (line.camera_diagnostic) return run_camera_diagnostic(*line.camera_diagnostic);
    return run_interactive(line, *config, argc > 0 ? argv[0] : BRAND.name);
}

}  // namespace tavrin

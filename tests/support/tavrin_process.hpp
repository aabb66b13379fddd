#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Runs the real tavrin executable (TAVRIN_EXECUTABLE, defined by the test target) as a process
// without a preset data directory, on Qt's offscreen platform or in a fresh Xvfb server.
namespace tavrin::testing {

enum class Display {
    Offscreen,
    // xvfb-run on a 1920 x 1080 screen at 24 bits (its default is 640 x 480 x 8) with Qt's xcb platform.
    Xvfb,
    // No display and no platform choice at all, as on a machine without a graphical session.
    None,
    // The display and platform the test itself runs with (a test started under xvfb-run).
    Inherited,
};

struct TavrinProcess {
    Display display = Display::Offscreen;
    // Where the process starts; the test program's own folder when empty.
    std::filesystem::path working_dir;
    // HOME of the process, so preferences of the person running the tests are never touched.
    std::optional<std::filesystem::path> home;
    int timeout_ms = 60000;
};

struct TavrinExit {
    // The exit code, or -1 when the process crashed or did not end in time.
    int status = -1;
    std::string out;
    std::string err;
};

// `child_setup` runs in the child between fork and exec (for example to limit its file sizes).
inline TavrinExit run_tavrin(const QStringList& arguments, const TavrinProcess& how,
                             const std::function<void()>& child_setup = {}) {
    QProcess process;
    if (how.display == Display::Xvfb) {
        process.setProgram("xvfb-run");
        process.setArguments(QStringList{"-a", "-s", "-screen 0 1920x1080x24", "env", "QT_QPA_PLATFORM=xcb",
                                         TAVRIN_EXECUTABLE} +
                             arguments);
    } else {
        process.setProgram(TAVRIN_EXECUTABLE);
        process.setArguments(arguments);
    }
    if (!how.working_dir.empty()) process.setWorkingDirectory(QString::fromStdString(how.working_dir.string()));
    auto environment = QProcessEnvironment::systemEnvironment();
    if (how.display == Display::Offscreen) environment.insert("QT_QPA_PLATFORM", "offscreen");
    if (how.display == Display::None) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    }
    if (how.home) environment.insert("HOME", QString::fromStdString(how.home->string()));
    if (child_setup) process.setChildProcessModifier(child_setup);
    environment.remove("TAVRIN_DATA_DIR");
    process.setProcessEnvironment(environment);
    process.start();
    process.waitForFinished(how.timeout_ms);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

}  // namespace tavrin::testing

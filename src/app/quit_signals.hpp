#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tavrin {

namespace ui {
class MainWindow;
}

// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C in a terminal) end the program through its
// ordinary close path rather than on the spot. The handler only records the signal and writes its
// number to `write_fd`; a second signal while the first is being handled ends the process at once
// with status 128 + its number. The handlers stay until the process ends.
void install_quit_signal_handlers(int write_fd);

// The handlers above, delivered on the GUI thread: `on_signal` runs there with the signal's number.
// Needs the application object.
class QuitSignals {
public:
    explicit QuitSignals(std::function<void(int signal_number)> on_signal);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    int read_fd_ = -1;
    int write_fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(int)> on_signal_;
};

// How long a signalled quit waits for the session to be stored and a background job to finish.
inline constexpr int kQuitWaitMs = 10000;

// The quit a signal asks for: the session is stored "aborted", its samples flushed and an opted-in
// recording closed, as when the window is closed, but without a question or alert. The event loop
// then ends with status 128 + the signal's number; when the session or a background job is still
// running after `wait_ms`, the process ends at once with that status.
void quit_window_on_signal(ui::MainWindow& window, int signal_number, int wait_ms = kQuitWaitMs);

}  // namespace tavrin

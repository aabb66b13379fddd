/*
 * Carries a signal from its handler to ordinary code over a pipe. The handler writes the signal
 * number as one byte, the notifier on the read end wakes the Qt event loop, and the callback runs
 * there, where logging and closing a window are allowed as they are not in a handler. The handler
 * finds the pipe through a process-wide atomic, so the descriptor installed last is the one that
 * receives signals.
 */
#include "app/quit_signals.hpp"

#include "config/log.hpp"
#include "core/error.hpp"
#include "ui/main_window.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace tavrin {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// What the handler may touch: a descriptor and a flag, both lock-free.
std::atomic<int> quit_write_fd{-1};
std::atomic<int> first_quit_signal{0};

void on_quit_signal(int signal_number) {
    int expected = 0;
    // The exchange succeeds only while the flag is still 0, and nothing sets it back. A second
    // signal therefore leaves here, for example SIGINT (2) with status 130.
    if (!first_quit_signal.compare_exchange_strong(expected, signal_number)) ::_exit(128 + signal_number);
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t ignored = ::write(quit_write_fd.load(), &byte, 1);
    errno = saved;
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

}  // namespace

void install_quit_signal_handlers(int write_fd) {
    quit_write_fd = write_fd;
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kQuitSignals) ::sigaction(number, &action, nullptr);
}

QuitSignals::QuitSignals(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
    int ends[2];
    // Non-blocking, so the handler cannot hang on a full pipe and the read loop below ends once
    // the pipe is empty.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw Error(std::string("Could not prepare for quit signals: ") + std::strerror(errno));
    }
    read_fd_ = ends[0];
    write_fd_ = ends[1];
    notifier_ = std::make_unique<QSocketNotifier>(read_fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        unsigned char byte = 0;
        while (::read(read_fd_, &byte, 1) == 1) on_signal_(byte);
    });
    install_quit_signal_handlers(write_fd_);
}

QuitSignals::~QuitSignals() {
    // The handlers stay (a late signal must still not kill the process mid-write); they write to
    // no descriptor any more.
    quit_write_fd = -1;
    // The notifier must stop watching the descriptor before it is closed.
    notifier_.reset();
    ::close(read_fd_);
    ::close(write_fd_);
}

void quit_window_on_signal(ui::MainWindow& window, int signal_number, int wait_ms) {
    const int status = 128 + signal_number;
    Logger().warning(std::string("Quitting on ") + signal_name(signal_number));
    if (!window.end_for_quit(wait_ms)) {
        Logger().error("Quitting on " + std::string(signal_name(signal_number)) + " with work still running after " +
                       std::to_string(wait_ms) + " ms");
        // Runs no destructors, so objects that unfinished work still uses are not torn down under
        // it.
        std::_Exit(status);
    }
    QCoreApplication::exit(status);
}

}  // namespace tavrin

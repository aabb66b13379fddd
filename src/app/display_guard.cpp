/*
 * Swaps Qt's process-wide message handler for one that logs each message and ends the process on a
 * fatal one; handler and guard share file-level state, so only one guard may be alive at a time.
 */
#include "app/display_guard.hpp"

#include "config/log.hpp"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <iostream>

namespace tavrin {

namespace {

std::function<void(const std::string&)> failure_action;
QtMessageHandler previous_handler = nullptr;

void guarded_handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    Logger("tavrin.qt").log(type == QtFatalMsg ? LogLevel::Critical : LogLevel::Warning, text.toStdString());
    if (type != QtFatalMsg) return;
    if (failure_action) failure_action(NO_DISPLAY_MESSAGE);
    std::cerr << NO_DISPLAY_MESSAGE << std::endl;
    // Skips destructors and exit handlers; returning instead would let Qt abort.
    std::_Exit(1);
}

}  // namespace

DisplayGuard::DisplayGuard(std::function<void(const std::string&)> on_failure) {
    failure_action = std::move(on_failure);
    previous_handler = qInstallMessageHandler(guarded_handler);
}

DisplayGuard::~DisplayGuard() {
    qInstallMessageHandler(previous_handler);
    failure_action = nullptr;
}

}  // namespace tavrin

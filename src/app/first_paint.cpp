/*
 * Filters the window's events until its first paint, then logs one line and removes itself; as a
 * child of the window it is deleted along with it.
 */
#include "app/first_paint.hpp"

#include "config/log.hpp"
#include "core/clock.hpp"

#include <QEvent>
#include <QString>
#include <QWidget>

namespace tavrin {

FirstPaintLog::FirstPaintLog(QWidget* window, double pack_ms, double window_build_ms)
    : QObject(window), pack_ms_(pack_ms), window_build_ms_(window_build_ms) {
    window->installEventFilter(this);
}

bool FirstPaintLog::eventFilter(QObject* watched, QEvent* event) {
    if (!logged_ && event->type() == QEvent::Paint) {
        logged_ = true;
        Logger().info(QString("Main window first painted: vocabulary pack %1 ms, window build %2 ms, first paint at "
                              "monotonic %3 ns")
                          .arg(pack_ms_, 0, 'f', 1)
                          .arg(window_build_ms_, 0, 'f', 1)
                          .arg(monotonic_ns())
                          .toStdString());
        watched->removeEventFilter(this);
    }
    // False passes the event on, so the window still paints itself and other events are untouched.
    return false;
}

}  // namespace tavrin

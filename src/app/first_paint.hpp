#pragma once

#include <QObject>

#include <cstdint>

class QWidget;

namespace tavrin {

// Logs, once, when the main window first paints: how long the vocabulary pack and the window
// took to build, and the monotonic time of the first paint (comparable with any other process
// start time on this machine). A slow start can then be read from the log.
class FirstPaintLog : public QObject {
public:
    FirstPaintLog(QWidget* window, double pack_ms, double window_build_ms);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    double pack_ms_;
    double window_build_ms_;
    bool logged_ = false;
};

}  // namespace tavrin

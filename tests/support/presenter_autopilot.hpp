#pragma once

#include "experiments/stimulus_presenter.hpp"

#include <QObject>
#include <QTest>
#include <QTimer>

#include <cstdint>

// Plays the participant at a stimulus window: presses and releases Space once per screen on the
// target screen, on a self-paced instruction once its first frame is painted, and on a recovery
// screen once it reports ready. Polls every 2 ms on the GUI thread, as a person's key would come.
class PresenterAutopilot : public QObject {
public:
    explicit PresenterAutopilot(tavrin::StimulusPresenter& presenter, int poll_ms = 2) : presenter_(presenter) {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { step(); });
        timer_.start(poll_ms);
    }

    bool answer_targets = true;
    bool answer_instructions = true;
    bool answer_recovery = true;
    int presses = 0;

private:
    void step() {
        const std::uint64_t screen = presenter_.screen_serial();
        if (screen == answered_screen_ || !presenter_.isVisible()) return;
        if (wants_continue()) {
            answered_screen_ = screen;
            ++presses;
            QTest::keyPress(&presenter_, Qt::Key_Space);
            QTest::keyRelease(&presenter_, Qt::Key_Space);
        }
    }

    bool wants_continue() const {
        const QString& phase = presenter_.phase();
        if (phase == QLatin1String("target")) return answer_targets;
        if (phase == QLatin1String("recovery")) return answer_recovery && presenter_.content().recovery_ready;
        if (phase != QLatin1String("instruction") || !answer_instructions) return false;
        const auto& timeline = presenter_.timeline();
        return !timeline.empty() && timeline.back()["phase"] == "instruction" &&
               timeline.back()["requested_duration_ms"].is_null() && !timeline.back().contains("continued_ns");
    }

    tavrin::StimulusPresenter& presenter_;
    QTimer timer_;
    std::uint64_t answered_screen_ = 0;
};

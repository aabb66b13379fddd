/*
 * Drives a StimulusPresenter through scripted steps and checks which signals it emits, which phase
 * it ends in and whether its window still shows. Small factories return Step closures, and a table
 * strings them into cases that run in order on a fresh presenter. Signal spies count the outcome,
 * which is compared as one Signals value. A second test follows the texts of the recovery screen
 * as readiness changes.
 */
#include "experiments/stimulus_presenter.hpp"
#include "session_fixtures.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace tavrin;

namespace {

using Step = std::function<void(StimulusPresenter&)>;

// Sends half a keystroke, so that a case can change the screen, the focus or the readiness before
// the release arrives.
Step press(int key) {
    return [key](StimulusPresenter& p) { QTest::keyPress(&p, static_cast<Qt::Key>(key)); };
}
Step release(int key) {
    return [key](StimulusPresenter& p) { QTest::keyRelease(&p, static_cast<Qt::Key>(key)); };
}
// Press and release with nothing between them, the complete keystroke that the presenter acts on.
Step tap(int key) {
    return [key](StimulusPresenter& p) {
        QTest::keyPress(&p, static_cast<Qt::Key>(key));
        QTest::keyRelease(&p, static_cast<Qt::Key>(key));
    };
}
// What the platform sends while a key is held down.
Step auto_repeat(int key) {
    return [key](StimulusPresenter& p) {
        for (int i = 0; i < 3; ++i) {
            // The last argument marks the event as an auto-repeat. QTest::keyPress sends ordinary
            // presses, so these events are built by hand; a repeat arrives as a release and press
            // pair, and neither half may count as a new keystroke.
            QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
            QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(&p, &down);
            QApplication::sendEvent(&p, &up);
        }
    };
}
Step target() {
    return [](StimulusPresenter& p) { p.show_target(QStringLiteral("garden"), QStringLiteral("Calibration target")); };
}
Step recovery() {
    return [](StimulusPresenter& p) { p.show_recovery(QStringLiteral("Camera signal lost.")); };
}
// Changes readiness on whatever screen is showing; false followed by true within one press must
// void that press.
Step recovery_ready(bool ready) {
    return [ready](StimulusPresenter& p) { p.update_recovery(ready); };
}
Step cancel() {
    return [](StimulusPresenter& p) { p.cancel_presentation(); };
}
// Delivers the event straight to the presenter, so the case does not depend on a second window or
// on how the platform hands out focus.
Step lose_focus() {
    return [](StimulusPresenter& p) {
        QFocusEvent event(QEvent::FocusOut);
        QApplication::sendEvent(&p, &event);
    };
}
Step close_window() {
    return [](StimulusPresenter& p) { p.close(); };
}
// Starts a trial; the key steps after it arrive before its first paint.
Step present() {
    return [](StimulusPresenter& p) { p.present(Probe{"word", "GARDEN", "garden", std::nullopt, std::nullopt}, 1, 5); };
}
// Waits for the phase name and for a timeline record of the same phase, since the name can change
// before the screen is painted. Keys sent after this step therefore meet a painted phase. A failed
// ASSERT leaves just this closure, and the later steps of the case still run.
Step until_phase(const char* phase) {
    return [phase](StimulusPresenter& p) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return p.phase() == QLatin1String(phase) && !p.timeline().empty() && p.timeline().back()["phase"] == phase; },
            30000))
            << "never reached " << phase;
    };
}
Step wait_ms(int ms) {
    return [ms](StimulusPresenter&) { QTest::qWait(ms); };
}

// The defaulted comparison covers all six counts, so a case names the signals it expects and
// thereby demands zero of the others.
struct Signals {
    int target_ready = 0;
    int trial_done = 0;
    int aborted = 0;
    int pause_requested = 0;
    int resume_requested = 0;
    int camera_settings = 0;
    friend bool operator==(const Signals&, const Signals&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Signals;
// failures then print named counts instead of raw bytes.
void PrintTo(const Signals& s, std::ostream* out) {
    *out << "{target_ready " << s.target_ready << ", trial_done " << s.trial_done << ", aborted " << s.aborted
         << ", pause " << s.pause_requested << ", resume " << s.resume_requested << ", camera " << s.camera_settings << "}";
}

// One table row: steps run in order, then the signal counts, the phase and the visibility are
// compared. Cases that leave out visible expect the window to be still open.
struct KeyCase {
    const char* name;
    std::vector<Step> steps;
    Signals expected;
    const char* final_phase;  // nullptr: not checked
    bool visible = true;
};

TEST(PresenterKeys, KeysAndRecoveryActOnlyWhereTheyMayAndOncePerPress) {
    const int space = Qt::Key_Space;
    // A key acts on release, and only if its press began on the same screen: target, press,
    // target, release gives 0, while target, tap gives 1. In the probe case, a 600 ms probe within
    // a 900 ms response window leaves at most 900 ms to run, so the wait of 900 ms after P would
    // reveal a trial that carried on to trial_done.
    const std::vector<KeyCase> cases{
        {"space on the target screen", {target(), tap(space)}, {.target_ready = 1}, "ready"},
        {"return and keypad enter", {target(), tap(Qt::Key_Return), target(), tap(Qt::Key_Enter)}, {.target_ready = 2}, "ready"},
        {"release after a new screen", {target(), press(space), target(), release(space)}, {}, "target"},
        {"key held when the screen changed", {cancel(), press(space), target(), press(space), release(space)}, {}, "target"},
        {"held space auto-repeats", {target(), press(space), auto_repeat(space), release(space), target(), auto_repeat(space)},
         {.target_ready = 1}, "target"},
        {"focus loss forgets the press", {target(), press(space), lose_focus(), release(space)}, {}, "target"},
        {"space before the instruction is painted", {present(), tap(space), until_phase("instruction"), wait_ms(150)}, {},
         "instruction"},
        {"space on a painted instruction", {present(), until_phase("instruction"), tap(space), until_phase("baseline")}, {},
         nullptr},
        {"P on the target screen", {target(), tap(Qt::Key_P)}, {}, "target"},
        {"P on the recovery screen", {recovery(), tap(Qt::Key_P)}, {}, "recovery"},
        {"P in the probe phase", {present(), until_phase("instruction"), tap(space), until_phase("probe"), tap(Qt::Key_P), wait_ms(900)},
         {.pause_requested = 1}, "recovery"},
        {"continue while the signal is not ready", {recovery(), tap(space)}, {}, "recovery"},
        {"continue once ready", {recovery(), recovery_ready(true), tap(space)}, {.resume_requested = 1}, "recovery"},
        {"readiness changed during the press",
         {recovery(), recovery_ready(true), press(space), recovery_ready(false), recovery_ready(true), release(space)}, {}, "recovery"},
        {"C in recovery", {recovery(), tap(Qt::Key_C)}, {.camera_settings = 1}, "recovery", false},
        {"C elsewhere", {target(), tap(Qt::Key_C)}, {}, "target"},
        {"Esc during a trial", {present(), until_phase("instruction"), tap(Qt::Key_Escape), wait_ms(300)}, {.aborted = 1}, nullptr,
         false},
        {"closing the window", {target(), close_window()}, {.aborted = 1}, nullptr, false},
    };
    // A long probe, so that a key can surely be pressed while it shows.
    const Protocol protocol = fixtures::camera_protocol({{"probe_ms", 600}, {"response_ms", 900}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StimulusPresenter presenter(protocol);
        // The spies must be connected before the first step, because a spy does not see earlier
        // emissions.
        QSignalSpy target_ready(&presenter, &StimulusPresenter::target_ready);
        QSignalSpy trial_done(&presenter, &StimulusPresenter::trial_done);
        QSignalSpy aborted(&presenter, &StimulusPresenter::aborted);
        QSignalSpy pause(&presenter, &StimulusPresenter::pause_requested);
        QSignalSpy resume(&presenter, &StimulusPresenter::recovery_resume_requested);
        QSignalSpy camera(&presenter, &StimulusPresenter::camera_settings_requested);
        for (const auto& step : c.steps) step(presenter);
        // Lets events still queued by the last step take effect before the counts are read.
        QCoreApplication::processEvents();
        // The order must match the fields of Signals, as the values are positional. The casts are
        // needed because braces refuse a narrowing conversion from the type of count().
        const Signals seen{static_cast<int>(target_ready.count()), static_cast<int>(trial_done.count()),
                           static_cast<int>(aborted.count()),      static_cast<int>(pause.count()),
                           static_cast<int>(resume.count()),       static_cast<int>(camera.count())};
        EXPECT_EQ(seen, c.expected);
        // A null final_phase marks cases that end in a hidden window or in a phase that may
        // already have moved on.
        if (c.final_phase) {
            EXPECT_EQ(presenter.phase().toStdString(), c.final_phase);
        }
        EXPECT_EQ(presenter.isVisible(), c.visible);
    }
}

TEST(PresenterKeys, RecoveryScreenStatesItsDetail) {
    StimulusPresenter presenter(fixtures::camera_protocol());
    presenter.update_recovery(true);  // ignored outside recovery
    EXPECT_EQ(presenter.phase(), "ready");
    // Recovery starts as not ready, although update_recovery(true) was called before; readiness
    // does not carry over from another screen.
    presenter.show_recovery(QStringLiteral("Camera signal lost."));
    EXPECT_EQ(presenter.text(), "Session paused");
    EXPECT_EQ(presenter.content().recovery_reason, "Camera signal lost.");
    EXPECT_EQ(presenter.content().recovery_detail, "Waiting for a steady camera signal. Your session is still open.");
    presenter.update_recovery(true);
    EXPECT_EQ(presenter.content().recovery_detail,
              "Camera signal is steady. The interrupted probe will restart with a fresh baseline.");
    // A detail passed along with false replaces the standard waiting text.
    presenter.update_recovery(false, QStringLiteral("No face found."));
    EXPECT_EQ(presenter.content().recovery_detail, "No face found.");
    presenter.update_recovery(true);
    // The factory returns a closure, which is called here directly on the presenter.
    tap(Qt::Key_Space)(presenter);
    EXPECT_EQ(presenter.content().recovery_detail, "Resuming with a fresh baseline…");
    // Continuing withdraws readiness at once, so a second tap meets the not-ready state and cannot
    // request another resume.
    EXPECT_FALSE(presenter.content().recovery_ready);
    EXPECT_EQ(presenter.windowTitle(), "Tavrin · Participant session");
}

}  // namespace

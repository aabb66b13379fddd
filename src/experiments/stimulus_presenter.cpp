/*
 * Runs the participant window as a small state machine driven by paints, timers and keys.
 * present() queues a trial's phases and advance() takes them one at a time: it requests a repaint,
 * the first paint stamps the phase and starts its timer, and the timer's expiry or a continue key
 * calls advance() again. When the queue is empty, trial_done carries the collected timeline out.
 * Leaving a trial early goes through clear_presentation(), which drops the queue without emitting
 * trial_done. A screen serial ties each continue press to the screen it was made on.
 */
#include "experiments/stimulus_presenter.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace tavrin {

namespace {

// The 64-bit type makes duration_ms * kNsPerMs a 64-bit product: 3000 ms is 3,000,000,000 ns, more
// than a 32-bit int holds.
constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr int kReadingRefreshMs = 100;

const QString kPauseReason = QStringLiteral("You paused the session. No interrupted response will be used.");
const QString kWaitingDetail = QStringLiteral("Waiting for a steady camera signal. Your session is still open.");
const QString kSteadyDetail = QStringLiteral("Camera signal is steady. The interrupted probe will restart with a fresh baseline.");

bool is_continue_key(int key) { return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter; }

// Rounds up for a non-negative value and a positive divisor: 2100 over 1000 gives 3, exactly 2000
// gives 2.
std::int64_t ceil_div(std::int64_t value, std::int64_t divisor) { return (value + divisor - 1) / divisor; }

}  // namespace

StimulusPresenter::StimulusPresenter(const Protocol& protocol, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      protocol_(protocol),
      style_(StimulusStyle::from_protocol(protocol)),
      jitter_(static_cast<std::uint64_t>(protocol.integer("seed")) + 31) {
    register_session_meta_types();
    setWindowTitle(QString::fromUtf8(kDefaultTitle));
    setFocusPolicy(Qt::StrongFocus);
    phase_timer_.setObjectName(QStringLiteral("phase_timer"));
    // Single shot, because each phase starts the timer afresh from its own first paint.
    phase_timer_.setSingleShot(true);
    phase_timer_.setTimerType(Qt::PreciseTimer);
    connect(&phase_timer_, &QTimer::timeout, this, &StimulusPresenter::phase_timer_expired);
    // The countdown text is recomputed in paintEvent(), so it moves only when something repaints
    // the window.
    reading_timer_.setInterval(kReadingRefreshMs);
    connect(&reading_timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void StimulusPresenter::present(const tavrin::Probe& probe, int count, int total) {
    clear_presentation();
    content_.count = count;
    content_.total = total;
    // The timeline and onset are reset here and not in clear_presentation(), so those of an ended
    // or interrupted trial stay readable until the next one starts.
    timeline_ = Json::array();
    onset_ns_.reset();
    const auto phases = trial_phases(protocol_, probe, jitter_);
    pending_phases_.assign(phases.begin(), phases.end());
    presenting_ = true;
    show_on_top();
    advance();
}

void StimulusPresenter::show_target(const QString& target, const QString& description) {
    clear_presentation();
    enter_screen(QStringLiteral("target"), QString::fromStdString(upper_case(target.toStdString())));
    content_.target_label = description;
    show_on_top();
    update();
}

void StimulusPresenter::show_recovery(const QString& reason) {
    clear_presentation();
    enter_screen(QStringLiteral("recovery"), QStringLiteral("Session paused"));
    content_.recovery_reason = reason;
    // Starts as not ready, so Space and Enter do nothing until update_recovery() reports a steady
    // signal.
    content_.recovery_ready = false;
    content_.recovery_detail = kWaitingDetail;
    show_on_top();
    update();
}

void StimulusPresenter::update_recovery(bool ready, const QString& detail) {
    // A camera report that arrives after the recovery screen has gone must not alter the screen
    // now showing.
    if (content_.phase != QLatin1String("recovery")) return;
    // A continue press made under the other state must not count.
    if (ready != content_.recovery_ready) new_screen();
    content_.recovery_ready = ready;
    content_.recovery_detail = !detail.isEmpty() ? detail : ready ? kSteadyDetail : kWaitingDetail;
    update();
}

void StimulusPresenter::cancel_presentation() {
    clear_presentation();
    enter_screen(QStringLiteral("ready"), QString());
    update();
}

void StimulusPresenter::advance() {
    // This is also a public slot; a call after a pause or an abort must not move anything.
    if (!presenting_) return;
    phase_timer_.stop();
    reading_timer_.stop();
    deadline_ns_.reset();
    // A continue key still held from the previous phase loses its claim here, so its release
    // cannot skip the next phase.
    new_screen();
    // The window is complete here; the worker reads it while the interval runs.
    if (current_phase_ && current_phase_->name == "response" && onset_ns_) emit response_closed(*onset_ns_);
    if (pending_phases_.empty()) {
        // The state is settled before trial_done goes out, so a directly connected slot can call
        // present() at once; the return then keeps this call from overwriting the new trial.
        presenting_ = false;
        current_phase_.reset();
        enter_screen(QStringLiteral("processing"), QString());
        update();
        emit trial_done(timing_map(monotonic_ns()));
        return;
    }
    current_phase_ = pending_phases_.front();
    pending_phases_.pop_front();
    enter_screen(QString::fromStdString(current_phase_->name), QString::fromStdString(current_phase_->text));
    requested_ns_ = monotonic_ns();
    paint_pending_ = true;
    update();
}

void StimulusPresenter::paintEvent(QPaintEvent*) {
    if (content_.phase == QLatin1String("instruction")) content_.instruction_prompt = instruction_prompt();
    MainTextMetrics metrics;
    {
        // The inner block destroys the painter, which ends the drawing before the paint time is
        // taken.
        QPainter painter(this);
        metrics = paint_screen(painter, rect(), style_, content_);
    }
    // Stamped after drawing: the phase runs from here, not from its request.
    if (paint_pending_) record_first_paint(metrics);
}

void StimulusPresenter::record_first_paint(const MainTextMetrics& metrics) {
    const std::int64_t paint_ns = monotonic_ns();
    // Cleared on the first paint, so countdown refreshes and other repaints neither restamp the
    // phase nor add a second record.
    paint_pending_ = false;
    if (!current_phase_) return;
    const bool instruction = current_phase_->name == "instruction";
    if (current_phase_->name == "probe") onset_ns_ = paint_ns;
    Json record = Json::object();
    record["phase"] = current_phase_->name;
    record["requested_ns"] = requested_ns_;
    record["paint_ns"] = paint_ns;
    record["requested_duration_ms"] = current_phase_->duration_ms ? Json(*current_phase_->duration_ms) : Json(nullptr);
    record["font"] = metrics.font_family.toStdString();
    record["font_size_pt"] = metrics.font_size_pt;
    record["ink_bounds_width"] = metrics.ink_width;
    record["ink_bounds_height"] = metrics.ink_height;
    record["background"] = protocol_.text("background");
    record["foreground"] = protocol_.text("foreground");
    record["device_pixel_ratio"] = devicePixelRatioF();
    record["instruction_mode"] = instruction ? Json(protocol_.text("instruction_mode")) : Json(nullptr);
    timeline_.push_back(std::move(record));
    // Without a duration no timer runs and no deadline is set; an instruction of this kind waits
    // for a continue key.
    if (!current_phase_->duration_ms) return;
    // A negative duration counts as 0, which lets the timer fire on the next pass of the event
    // loop.
    const int duration_ms = std::max(0, *current_phase_->duration_ms);
    deadline_ns_ = paint_ns + duration_ms * kNsPerMs;
    phase_timer_.start(duration_ms);
    if (instruction) reading_timer_.start();
}

void StimulusPresenter::phase_timer_expired() {
    if (!presenting_ || !deadline_ns_) return;
    // With 0.4 ms left the timer restarts for 1 ms, with 1.2 ms left for 2 ms, so the phase ends
    // at its deadline or slightly after.
    const std::int64_t remaining_ns = *deadline_ns_ - monotonic_ns();
    if (remaining_ns > 0) {
        // Timers work in whole milliseconds and may fire early; never end a phase short.
        phase_timer_.start(static_cast<int>(std::max<std::int64_t>(1, ceil_div(remaining_ns, kNsPerMs))));
        return;
    }
    advance();
}

// Escape, P and C act on the press, while a continue key is only noted here and acts on its
// release. held_keys_ makes a key count once until it is released.
void StimulusPresenter::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (event->isAutoRepeat() || held_keys_.contains(key)) return;
    held_keys_.insert(key);
    const QString& phase = content_.phase;
    if (key == Qt::Key_Escape) {
        clear_presentation();
        emit aborted();
        hide();
    } else if (key == Qt::Key_P) {
        // No trial is running on these screens, so P has nothing to interrupt.
        if (phase == QLatin1String("recovery") || phase == QLatin1String("target") || phase == QLatin1String("ready")) return;
        show_recovery(kPauseReason);
        emit pause_requested();
    } else if (key == Qt::Key_C) {
        if (phase != QLatin1String("recovery")) return;
        hide();
        emit camera_settings_requested();
    } else if (is_continue_key(key) && accepts_continue()) {
        continue_press_ = ContinuePress{key, screen_serial_};
    }
}

void StimulusPresenter::keyReleaseEvent(QKeyEvent* event) {
    if (event->isAutoRepeat()) return;
    const int key = event->key();
    held_keys_.remove(key);
    // Press and release must share key and screen: Space pressed on screen 7 and released on
    // screen 8 does nothing.
    if (!continue_press_ || continue_press_->key != key || continue_press_->screen != screen_serial_) return;
    continue_press_.reset();
    act_on_continue();
}

void StimulusPresenter::act_on_continue() {
    const QString& phase = content_.phase;
    if (phase == QLatin1String("target")) {
        new_screen();
        enter_screen(QStringLiteral("ready"), QString());
        update();
        emit target_ready();
    } else if (self_paced_instruction()) {
        // The last record belongs to this instruction, because accepts_continue() refuses the key
        // until the first paint has added it.
        if (!timeline_.empty()) timeline_.back()["continued_ns"] = monotonic_ns();
        advance();
    } else if (phase == QLatin1String("recovery") && content_.recovery_ready) {
        // Readiness is dropped before the signal goes out, so a second press cannot request
        // another resume until the camera is reported steady again.
        content_.recovery_ready = false;
        content_.recovery_detail = QStringLiteral("Resuming with a fresh baseline…");
        new_screen();
        update();
        emit recovery_resume_requested();
    }
}

void StimulusPresenter::closeEvent(QCloseEvent* event) {
    clear_presentation();
    emit aborted();
    event->accept();
}

void StimulusPresenter::focusOutEvent(QFocusEvent* event) {
    // Once focus is gone the release may go to another window; a key left in this set would then
    // be ignored on its next press.
    held_keys_.clear();
    continue_press_.reset();
    QWidget::focusOutEvent(event);
}

// The common way out of a trial, also run before each new screen is set up. It leaves content_
// alone, so callers that stay visible set the next screen themselves.
void StimulusPresenter::clear_presentation() {
    phase_timer_.stop();
    reading_timer_.stop();
    presenting_ = false;
    paint_pending_ = false;
    deadline_ns_.reset();
    pending_phases_.clear();
    current_phase_.reset();
    new_screen();
}

void StimulusPresenter::new_screen() {
    ++screen_serial_;
    continue_press_.reset();
}

void StimulusPresenter::show_on_top() {
    showFullScreen();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

void StimulusPresenter::enter_screen(const QString& phase, const QString& text) {
    content_.phase = phase;
    content_.text = text;
}

QString StimulusPresenter::instruction_prompt() const {
    if (self_paced_instruction()) return QStringLiteral("Take your time · Space or Enter to continue");
    std::int64_t seconds = 0;
    // The deadline exists only after the first paint, so that paint shows the full duration: 2500
    // ms reads as 3 s. Later paints count down from the deadline and stop at 0.
    if (deadline_ns_) {
        seconds = std::max<std::int64_t>(0, ceil_div(*deadline_ns_ - monotonic_ns(), kNsPerSecond));
    } else if (current_phase_ && current_phase_->duration_ms) {
        seconds = ceil_div(*current_phase_->duration_ms, 1000);
    }
    return QStringLiteral("Next probe in %1 s · P to pause").arg(seconds);
}

bool StimulusPresenter::self_paced_instruction() const {
    return current_phase_ && current_phase_->name == "instruction" && !current_phase_->duration_ms;
}

bool StimulusPresenter::accepts_continue() const {
    const QString& phase = content_.phase;
    if (phase == QLatin1String("target")) return true;
    if (phase == QLatin1String("recovery")) return content_.recovery_ready;
    return self_paced_instruction() && !paint_pending_;
}

Json StimulusPresenter::timing_map(std::int64_t finished_ns) const {
    Json timing = Json::object();
    // Null tells the receiver that no probe phase was painted in this trial.
    timing["onset_ns"] = onset_ns_ ? Json(*onset_ns_) : Json(nullptr);
    timing["phases"] = timeline_;
    timing["finished_ns"] = finished_ns;
    timing["clock"] = PRESENTATION_CLOCK;
    timing["onset_method"] = ONSET_METHOD;
    return timing;
}

}  // namespace tavrin

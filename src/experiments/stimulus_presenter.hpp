#pragma once

#include "contracts/probe.hpp"
#include "core/json.hpp"
#include "core/random.hpp"
#include "experiments/protocol.hpp"
#include "experiments/session_meta_types.hpp"
#include "experiments/stimulus_screen.hpp"
#include "experiments/trial_phases.hpp"

#include <QSet>
#include <QString>
#include <QtGlobal>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tavrin {

// Name of the clock every `_ns` value of a trial is read from.
inline constexpr const char* PRESENTATION_CLOCK = "std::chrono::steady_clock (monotonic, ns)";
inline constexpr const char* ONSET_METHOD = "GUI paint submission; physical display delay unmeasured";

// The participant's full-screen window during a camera session. Runs a trial as timed phases,
// each timed from the moment its first frame was painted, and reports the probe's paint time as
// the onset. Keys become continue, pause, stop and camera-controls requests. GUI thread only.
class StimulusPresenter : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kDefaultTitle = "Tavrin · Participant session";

    explicit StimulusPresenter(const Protocol& protocol, QWidget* parent = nullptr);

    const QString& phase() const { return content_.phase; }
    const QString& text() const { return content_.text; }
    bool presenting() const { return presenting_; }
    const Json& timeline() const { return timeline_; }
    const ScreenContent& content() const { return content_; }
    std::uint64_t screen_serial() const { return screen_serial_; }

public slots:
    void present(const tavrin::Probe& probe, int count, int total);
    void show_target(const QString& target, const QString& description);
    void show_recovery(const QString& reason);
    void update_recovery(bool ready, const QString& detail = QString());
    void cancel_presentation();
    void advance();

signals:
    // The response phase has ended (the interval follows); `onset_ns` is the probe's paint time.
    void response_closed(qint64 onset_ns);
    void trial_done(const tavrin::Json& timing);
    void target_ready();
    void aborted();
    void pause_requested();
    void recovery_resume_requested();
    void camera_settings_requested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private slots:
    void phase_timer_expired();

private:
    struct ContinuePress {
        int key = 0;
        std::uint64_t screen = 0;
    };

    void clear_presentation();
    void new_screen();
    void show_on_top();
    void enter_screen(const QString& phase, const QString& text);
    void record_first_paint(const MainTextMetrics& metrics);
    QString instruction_prompt() const;
    bool self_paced_instruction() const;
    bool accepts_continue() const;
    void act_on_continue();
    Json timing_map(std::int64_t finished_ns) const;

    Protocol protocol_;
    StimulusStyle style_;
    Random jitter_;
    ScreenContent content_;

    std::deque<TrialPhase> pending_phases_;
    std::optional<TrialPhase> current_phase_;
    bool presenting_ = false;
    bool paint_pending_ = false;
    std::uint64_t screen_serial_ = 0;
    QSet<int> held_keys_;
    std::optional<ContinuePress> continue_press_;
    std::optional<std::int64_t> deadline_ns_;
    std::int64_t requested_ns_ = 0;
    Json timeline_ = Json::array();
    std::optional<std::int64_t> onset_ns_;

    QTimer phase_timer_{this};
    QTimer reading_timer_{this};
};

}  // namespace tavrin

#pragma once

#include "experiments/protocol.hpp"
#include "ui/start_rule.hpp"

#include <QObject>
#include <QString>

#include <string>

namespace tavrin::ui {

class ExperimentsPage;
class MainWindow;

// The session workflow behind the guided-search page: the current protocol, the presets
// reached from the home page, the start rule and the notice it shows.
class SessionController : public QObject {
    Q_OBJECT
public:
    SessionController(MainWindow& window, ExperimentsPage& page, Protocol protocol);

    const Protocol& protocol() const { return protocol_; }
    bool session_active() const { return session_active_; }

    // True when the selected participant's active model is validated for the current protocol.
    bool guided_model_ready() const;
    // What the start rule reads from the page and the window.
    StartState start_state() const;
    void update_experiment_notice();

    void configure_mode(const std::string& mode);
    void leave_calibration_protocol();
    void begin_guided_search();
    void prepare_personal_model();
    void quick_simulation();
    void show_candidate_words();
    void edit_protocol();
    void start_session();

private:
    // Makes `protocol` current and shows its strategy and maximum probes.
    void adopt_protocol(Protocol protocol);
    void save_protocol_preference();

    MainWindow& window_;
    ExperimentsPage& page_;
    Protocol protocol_;
    bool session_active_ = false;
};

}  // namespace tavrin::ui

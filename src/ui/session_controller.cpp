/*
 * Keeps the current protocol in step with the controls of the guided-search page and turns the
 * page's signals into protocol changes, dialogs and start checks. The two presets that adopt a
 * protocol do so first, then override single controls, and then go through configure_mode, which
 * switches the mode and shows the page. The protocol's version and strategy feed the readiness
 * check and the way out of calibration, so a new protocol can also change what the start rule
 * answers.
 */
#include "ui/session_controller.hpp"

#include "config/app_config.hpp"
#include "semantics/vocabulary.hpp"
#include "storage/research_store.hpp"
#include "ui/experiments_page.hpp"
#include "ui/main_window.hpp"
#include "ui/model_status.hpp"
#include "ui/protocol_dialog.hpp"
#include "ui/text_dialog.hpp"
#include "ui/window_protocol.hpp"

#include <QComboBox>
#include <QSpinBox>

#include <algorithm>

namespace tavrin::ui {

namespace {

constexpr long long kGuidedCandidates = 20000;

// Lays the changes over the dictionary form of the base and builds a new protocol from the result,
// so fields that are not named keep their base value.
Protocol with_fields(const Protocol& base, const Json& changes) {
    Json fields = base.to_dict();
    for (auto it = changes.begin(); it != changes.end(); ++it) fields[it.key()] = it.value();
    return Protocol::from_dict(fields);
}

}  // namespace

SessionController::SessionController(MainWindow& window, ExperimentsPage& page, Protocol protocol)
    : QObject(&window), window_(window), page_(page), protocol_(std::move(protocol)) {
    page_.strategy_box()->setCurrentText(QString::fromStdString(protocol_.text("strategy")));
    page_.candidate_count()->setValue(static_cast<int>(protocol_.integer("vocabulary_size")));
    page_.probe_count()->setValue(static_cast<int>(protocol_.integer("max_probes")));

    // Qt runs slots in the order they were connected, so the protocol is corrected before the
    // notice for the same mode change is worked out.
    connect(&page_, &ExperimentsPage::mode_changed, this, [this] { leave_calibration_protocol(); });
    connect(&page_, &ExperimentsPage::source_changed, this, [this] { update_experiment_notice(); });
    connect(&page_, &ExperimentsPage::mode_changed, this, [this] { update_experiment_notice(); });
    connect(&page_, &ExperimentsPage::protocol_requested, this, [this] { edit_protocol(); });
    connect(&page_, &ExperimentsPage::candidates_requested, this, [this] { show_candidate_words(); });
    connect(&page_, &ExperimentsPage::start_requested, this, [this] { start_session(); });
    update_experiment_notice();
}

bool SessionController::guided_model_ready() const {
    const auto participant = window_.selected_participant();
    // The empty check must come first, because the participant is dereferenced after it. The ui::
    // prefix is needed since this method hides the free function of the same name.
    return participant && ui::guided_model_ready(window_.config().data_dir, *participant, protocol_.text("version"));
}

StartState SessionController::start_state() const {
    return {page_.source(),         page_.mode(),         page_.strategy(),
            window_.camera_ready(), guided_model_ready(), session_active_};
}

void SessionController::update_experiment_notice() { page_.show_notice(experiment_notice(start_state())); }

// Leaves the candidate count alone, so a caller that wants another count sets it itself.
void SessionController::adopt_protocol(Protocol protocol) {
    protocol_ = std::move(protocol);
    page_.strategy_box()->setCurrentText(QString::fromStdString(protocol_.text("strategy")));
    page_.probe_count()->setValue(static_cast<int>(protocol_.integer("max_probes")));
}

// Only edit_protocol calls this. The presets change the current protocol without touching the
// stored one, which is what leave_calibration_protocol returns to.
void SessionController::save_protocol_preference() {
    window_.config().settings["protocol"] = protocol_.to_dict();
    window_.config().save();
}

void SessionController::configure_mode(const std::string& mode) {
    page_.select_mode(mode);
    // Called directly as well, so the correction does not depend on select_mode emitting
    // mode_changed.
    leave_calibration_protocol();
    window_.navigate(MainWindow::Experiments);
}

// Replaces a "verified" protocol once the page is outside calibration and no ready model supports
// it. In every other case the current protocol stays.
void SessionController::leave_calibration_protocol() {
    if (page_.mode() == "calibration" || protocol_.text("strategy") != "verified" || guided_model_ready()) return;
    Protocol working;
    try {
        working = stored_protocol(window_.config());
    } catch (const std::exception&) {
        // A stored protocol that no longer validates cannot be the working one.
        working = Protocol();
    }
    // The stored protocol can itself be "verified", for instance when it was edited and accepted
    // during calibration, so the default is used instead.
    if (working.text("strategy") == "verified") working = Protocol();
    adopt_protocol(std::move(working));
}

void SessionController::begin_guided_search() {
    adopt_protocol(Protocol());
    // The count is capped by the vocabulary: 5000 words give 5000 candidates, 50000 words give
    // 20000.
    page_.candidate_count()->setValue(
        static_cast<int>(std::min<long long>(kGuidedCandidates, static_cast<long long>(window_.vocabulary()->size()))));
    // Must follow adopt_protocol, which writes the protocol's max_probes into the same control.
    page_.probe_count()->setValue(160);
    page_.select_source("camera");
    configure_mode("blind");
}

void SessionController::prepare_personal_model() {
    if (!window_.selected_participant()) {
        try {
            const std::string created = window_.store().create_participant();
            window_.refresh_participants();
            window_.select_participant(created);
        } catch (const std::exception& error) {
            window_.alert(QString::fromStdString(error.what()));
            return;
        }
    }
    // Adopted before the mode changes; configure_mode then finds the page in calibration and keeps
    // this "verified" protocol.
    adopt_protocol(with_fields(
        Protocol(), {{"strategy", "verified"}, {"max_probes", 240}, {"response_ms", 1500}, {"repetitions", 4}}));
    page_.candidate_count()->setValue(
        static_cast<int>(std::min<long long>(kGuidedCandidates, static_cast<long long>(window_.vocabulary()->size()))));
    // Lowers only the page's count to 192; max_probes in the protocol stays 240.
    page_.probe_count()->setValue(192);
    page_.select_source("camera");
    configure_mode("calibration");
    page_.set_message(
        "Collect at least four separate calibration sessions, then use Personal model → Train "
        "participant model. Each session rotates four known targets.");
}

void SessionController::quick_simulation() {
    page_.select_source("simulation");
    configure_mode("evaluation");
    start_session();
}

void SessionController::show_candidate_words() {
    const auto subset = window_.vocabulary()->subset(static_cast<std::size_t>(page_.candidate_count()->value()));
    QString words;
    for (const std::string& word : subset->words()) {
        if (!words.isEmpty()) words += "  ·  ";
        words += QString::fromStdString(word);
    }
    TextDialog dialog("Supported candidates · read only",
                      "Choose privately. Do not select or enter the target before a blind prediction.\n\n" + words,
                      &window_);
    dialog.exec();
}

void SessionController::edit_protocol() {
    std::unique_ptr<ProtocolDialog> dialog;
    try {
        dialog = std::make_unique<ProtocolDialog>(protocol_, &window_);
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
        return;
    }
    if (dialog->exec() != QDialog::Accepted) return;
    // The accepted protocol becomes current before it is saved, so a failed save raises an alert
    // but the edit still applies to this run.
    protocol_ = dialog->protocol();
    page_.candidate_count()->setValue(static_cast<int>(protocol_.integer("vocabulary_size")));
    page_.probe_count()->setValue(static_cast<int>(protocol_.integer("max_probes")));
    page_.strategy_box()->setCurrentText(QString::fromStdString(protocol_.text("strategy")));
    try {
        save_protocol_preference();
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
    }
    update_experiment_notice();
}

void SessionController::start_session() {
    if (const auto refusal = start_refusal(start_state())) {
        update_experiment_notice();
        page_.set_message(*refusal);
        return;
    }
}

}  // namespace tavrin::ui

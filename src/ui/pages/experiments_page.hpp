#pragma once

#include <QString>
#include <QWidget>

#include <string>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace tavrin::ui {

struct Notice;

// Page 1: session setup controls, the notice that says whether and how a session may start,
// and the controls of a running session. It only shows; the session controller decides.
class ExperimentsPage : public QWidget {
    Q_OBJECT
public:
    ExperimentsPage(int vocabulary_words, QWidget* parent = nullptr);

    // The selected data of the mode and source selectors ("" for no source).
    std::string mode() const;
    std::string source() const;
    std::string strategy() const;

    void select_mode(const std::string& mode);
    void select_source(const std::string& source);
    void show_notice(const Notice& notice);
    // Disables or enables every setup control while a session runs.
    void set_setup_enabled(bool enabled);
    void set_message(const QString& text);
    // The synthetic demo's note: the seed that draws its target.
    void show_demo_seed(long long seed);
    // Forgets a finished session's summary (progress text and message) once the set-up changes.
    void clear_outcome();

    QComboBox* mode_box() const { return mode_; }
    QComboBox* source_box() const { return source_; }
    QComboBox* strategy_box() const { return strategy_; }
    QSpinBox* candidate_count() const { return candidate_count_; }
    QSpinBox* probe_count() const { return probe_count_; }
    QPushButton* protocol_button() const { return protocol_button_; }
    QLabel* source_status() const { return source_status_; }
    QLabel* notice() const { return notice_; }
    QPushButton* start_button() const { return start_button_; }
    QProgressBar* progress() const { return progress_; }
    QLabel* message() const { return message_; }
    QPushButton* pause_button() const { return pause_button_; }
    QPushButton* stop_button() const { return stop_button_; }
    QScrollArea* setup_area() const { return setup_area_; }
    QLabel* mode_description_label() const { return mode_description_; }
    QLabel* strategy_description_label() const { return strategy_description_; }
    QWidget* demo_row() const { return demo_row_; }
    QLabel* demo_seed() const { return demo_seed_; }
    QPushButton* new_target_button() const { return new_target_button_; }

signals:
    void mode_changed();
    void source_changed();
    void protocol_requested();
    void candidates_requested();
    void start_requested();
    void pause_requested();
    void stop_requested();
    void new_target_requested();
    // Any set-up control changed by the user or a preset.
    void setup_changed();

private:
    void show_descriptions();
    void update_progress_ink();

    QScrollArea* setup_area_;
    QLabel* mode_description_;
    QLabel* strategy_description_;
    QWidget* demo_row_;
    QLabel* demo_seed_;
    QPushButton* new_target_button_;
    QComboBox* mode_;
    QComboBox* source_;
    QComboBox* strategy_;
    QSpinBox* candidate_count_;
    QSpinBox* probe_count_;
    QPushButton* protocol_button_;
    QLabel* source_status_;
    QLabel* notice_;
    QPushButton* start_button_;
    QProgressBar* progress_;
    QLabel* message_;
    QPushButton* pause_button_;
    QPushButton* stop_button_;
};

}  // namespace tavrin::ui

#pragma once

#include <QString>
#include <QWidget>

#include <string>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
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

signals:
    void mode_changed();
    void source_changed();
    void protocol_requested();
    void candidates_requested();
    void start_requested();
    void pause_requested();
    void stop_requested();

private:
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

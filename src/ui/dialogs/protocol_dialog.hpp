#pragma once

#include "experiments/protocol.hpp"

#include <QDialog>
#include <QString>

#include <map>
#include <string>

class QFormLayout;
class QPushButton;

namespace tavrin::ui {

// Edits every field of a protocol in a form generated from the protocol's field list, loads
// and saves protocol files, and returns a validated protocol after Apply. The caller's
// protocol is never changed; closing or Escape rejects.
class ProtocolDialog : public QDialog {
    Q_OBJECT
public:
    ProtocolDialog(const Protocol& protocol, QWidget* parent);

    // The validated protocol after a successful Apply.
    const Protocol& protocol() const { return protocol_; }
    // Field name to its input widget, in the protocol's field order.
    const std::map<std::string, QWidget*>& controls() const { return controls_; }

    // The form's values as a validated protocol; throws the validation message.
    Protocol read() const;
    // Puts every field into its control. A value the form cannot hold exactly (outside a
    // control's range, too many decimals) is refused before any control changes.
    void set_protocol(const Protocol& protocol);

    void update_reading_controls();
    void reset();
    void apply();
    void load_file();
    void save_file();
    // The file steps without their file dialogs.
    void load_from(const QString& path);
    void save_to(const QString& path);

    QPushButton* reset_button() const { return reset_button_; }
    QPushButton* apply_button() const { return apply_button_; }

private:
    void build_form(QFormLayout* form);

    Protocol protocol_;
    std::map<std::string, QWidget*> controls_;
    QPushButton* reset_button_ = nullptr;
    QPushButton* apply_button_ = nullptr;
};

}  // namespace tavrin::ui

/*
 * Turns a protocol into a form and the form back into a protocol. A table picks the input, caption
 * and bounds for each key; build_form creates the controls and files them in controls_, where the
 * other methods find them by the same key. Values from a file or the defaults enter through
 * set_protocol, and read collects them again and has Protocol::from_dict build the result. Until
 * apply succeeds, protocol_ keeps the value the dialog was opened with. The form must be built
 * before any method that reads or fills it.
 */
#include "ui/dialogs/protocol_dialog.hpp"

#include "config/resources.hpp"
#include "core/error.hpp"
#include "ui/descriptions.hpp"
#include "ui/decimal_spin_box.hpp"
#include "ui/message_box.hpp"
#include "ui/plain_text.hpp"
#include "ui/widgets.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

namespace tavrin::ui {

namespace {

// Selects the widget in build_form and the check in misfit. Pacing is a combo box whose items
// carry a stored id beside the visible text; for Choice the visible text is itself the stored
// value.
enum class Kind { Text, Integer, Decimal, Check, Choice, Pacing };

// The bounds matter for Integer and Decimal alone, where they set the control's range, the check
// in misfit and the range in the tooltip. The other kinds leave them at 0.
struct FieldForm {
    const char* key;
    const char* caption;
    Kind kind;
    double low = 0;
    double high = 0;
};

// Captions and inputs of the protocol fields; a field missing here gets a line edit captioned
// by its name.
const std::vector<FieldForm> kForms{
    {"name", "Name", Kind::Text},
    {"version", "Version", Kind::Text},
    {"instruction_mode", "Instruction pacing", Kind::Pacing},
    {"instruction_min_ms", "Minimum reading time", Kind::Integer, 0, 30000},
    {"instruction_words_per_minute", "Reading speed", Kind::Integer, 60, 60000},
    {"fixation_ms", "Fixation ms", Kind::Integer, 0, 3000},
    {"baseline_min_ms", "Baseline min ms", Kind::Integer, 200, 5000},
    {"baseline_max_ms", "Baseline max ms", Kind::Integer, 200, 5000},
    {"probe_ms", "Probe ms", Kind::Integer, 100, 3000},
    {"response_ms", "Response ms", Kind::Integer, 300, 5000},
    {"isi_min_ms", "Isi min ms", Kind::Integer, 0, 5000},
    {"isi_max_ms", "Isi max ms", Kind::Integer, 0, 5000},
    {"max_probes", "Max probes", Kind::Integer, 5, 1000},
    {"vocabulary_size", "Vocabulary size", Kind::Integer, 10, 60000},
    {"confidence_threshold", "Confidence threshold", Kind::Decimal, 0.5, 0.9999},
    {"finalist_count", "Finalist count", Kind::Integer, 2, 20},
    {"repetitions", "Repetitions", Kind::Integer, 1, 20},
    {"exploration_rate", "Exploration rate", Kind::Decimal, 0, 0.5},
    {"seed", "Seed", Kind::Integer, 0, 2147483647},
    {"fresh_live_seed", "Fresh live seed", Kind::Check},
    {"prior", "Prior", Kind::Choice},
    {"strategy", "Strategy", Kind::Choice},
    {"background", "Background", Kind::Text},
    {"foreground", "Foreground", Kind::Text},
    {"font", "Font", Kind::Text},
    {"font_size", "Font size", Kind::Integer, 18, 120},
    {"normalize_width", "Normalize width", Kind::Check},
    {"quality_threshold", "Quality threshold", Kind::Decimal, 0.1, 1},
    {"simulation_noise", "Simulation noise", Kind::Decimal, 0.01, 5},
    {"simulation_strength", "Simulation strength", Kind::Decimal, 0, 3},
    {"separation_threshold", "Early handover at (sigma)", Kind::Decimal, 2, 20},
    {"permutation_alpha", "Permutation alpha", Kind::Decimal, 0.0001, 0.5},
    {"target_confidence", "Stop at this chance of being right", Kind::Decimal, 0.5, 0.999999},
    {"use_confirmation", "Re-test finalists on fresh trials", Kind::Check},
    {"baseline_mode", "Resting reference", Kind::Choice},
    {"idle_baseline_seconds", "Idle recording length", Kind::Integer, 0, 120},
    {"field_preparation", "Response preparation", Kind::Choice},
};

// An unknown key yields a text form with a null caption, which caption_for takes as the sign to
// derive one from the key.
FieldForm form_for(const std::string& key) {
    const auto it = std::find_if(kForms.begin(), kForms.end(), [&](const FieldForm& form) { return key == form.key; });
    if (it != kForms.end()) return *it;
    return {nullptr, nullptr, Kind::Text};
}

QString caption_for(const std::string& key) {
    const FieldForm form = form_for(key);
    if (form.caption) return form.caption;
    // Without a table entry, a key such as "some_new_field" becomes "Some new field".
    QString caption = QString::fromStdString(key).replace('_', ' ');
    return caption.left(1).toUpper() + caption.mid(1);
}

// These strings are both shown and stored, so rewording one changes the saved value. A key not
// named here gets the strategy list, so a new Choice field needs its own branch.
QStringList choices_for(const std::string& key) {
    if (key == "prior") return {"uniform", "frequency"};
    if (key == "baseline_mode") return {"idle", "calibration", "none"};
    if (key == "field_preparation") return {"variance", "whitened"};
    QStringList strategies;
    for (const char* name : STRATEGIES) strategies << name;
    return strategies;
}

// Bounds as the protocol's own range messages write them: whole numbers without a point.
QString bound_text(double value) {
    // For example, 30000 gives "30000", while 0.9999 goes on to plain_text.
    if (value == std::floor(value)) return QString::number(static_cast<long long>(value));
    return QString::fromStdString(plain_text(Json(value)));
}

// Why a stored value cannot be shown exactly by its control, or none.
std::optional<std::string> misfit(const std::string& key, const FieldForm& form, const Json& value) {
    const auto range = [&] {
        return key + " must be between " + bound_text(form.low).toStdString() + " and " +
               bound_text(form.high).toStdString();
    };
    switch (form.kind) {
        case Kind::Integer:
            // The type test comes first, so get<double>() is not reached for a string or null. A
            // number stored as a float, such as 300.0, is refused too, even when it lies in the
            // range.
            if (!value.is_number_integer() || value.get<double>() < form.low || value.get<double>() > form.high)
                return range();
            return std::nullopt;
        case Kind::Decimal: {
            if (!value.is_number() || value.get<double>() < form.low || value.get<double>() > form.high) return range();
            // Rounds to the decimals the spin box can hold and compares with the original. If
            // kDecimals were 4, 0.95 would scale to 9500 and come back equal, but 0.12346 would
            // scale to 1234.6, round to 1235 and come back as 0.1235, so it would be refused
            // instead of being silently altered.
            const double scale = std::pow(10.0, DecimalSpinBox::kDecimals);
            const double number = value.get<double>();
            if (std::round(number * scale) / scale != number) {
                return key + " must have at most " + std::to_string(DecimalSpinBox::kDecimals) + " decimals";
            }
            return std::nullopt;
        }
        case Kind::Check:
            if (!value.is_boolean()) return key + " must be true or false";
            return std::nullopt;
        // Text, Choice and Pacing values are not examined here.
        default:
            return std::nullopt;
    }
}

// The shipped protocols, else the home folder: never the folder the program happened to start in.
QString protocol_folder() {
    const std::filesystem::path shipped = resource_path("protocols");
    std::error_code error;
    // The error_code overload returns false when the folder cannot be examined instead of
    // throwing, so that case ends in the home folder as well.
    if (std::filesystem::is_directory(shipped, error)) return QString::fromStdString(shipped.string());
    return QDir::homePath();
}

// Colours are "#" and six digits; names need no more than a line.
int text_length(const std::string& key) { return key == "background" || key == "foreground" ? 7 : 80; }

// The field's meaning in plain words, then its range and unit as the control enforces them.
QString field_help(const std::string& key, const FieldForm& form) {
    QString help = protocol_field_description(key);
    if (form.kind == Kind::Integer || form.kind == Kind::Decimal) {
        QString unit;
        if (key.ends_with("_ms")) unit = " ms";
        else if (key.ends_with("_seconds")) unit = " s";
        else if (key == "instruction_words_per_minute") unit = " words per minute";
        else if (key == "font_size") unit = " points";
        // For "probe_ms" this adds " Range: 100 to 3000 ms."; a field without a unit ends right
        // after the upper bound.
        help += QString(" Range: %1 to %2%3.").arg(bound_text(form.low), bound_text(form.high), unit);
    }
    if (key == "strategy") {
        for (const char* name : STRATEGIES) help += QString("\n%1: %2").arg(QString::fromLatin1(name), strategy_description(name));
    }
    // Trimming removes the leading space that the range text would leave if the description were
    // empty.
    return plain_tooltip(help.trimmed());
}

}  // namespace

// Works on a copy of the given protocol. A value that does not fit its control makes set_protocol
// throw out of this constructor, so whoever opens the dialog has to expect InvalidArgument.
ProtocolDialog::ProtocolDialog(const Protocol& protocol, QWidget* parent) : QDialog(parent), protocol_(protocol) {
    setWindowTitle("Tavrin · Experiment configuration");
    resize_to_fit(this, QSize(660, 740));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(14);
    layout->addWidget(label("Experiment configuration", "cardTitle"));
    layout->addWidget(label("Defaults are conservative engineering settings; biological timing has not been validated.",
                            "subtitle", true));
    layout->addWidget(
        label("Instructions wait for Space or Enter by default. Automatic pacing allows extra reading time "
              "for longer text. Fixation, baseline and reaction windows remain timed.",
              "subtitle", true));

    auto* form_widget = new QWidget;
    auto* form = new QFormLayout(form_widget);
    form->setVerticalSpacing(10);
    build_form(form);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    // Keeps the scroll area itself out of the tab order, so Tab moves between the fields and
    // buttons.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(form_widget);
    layout->addWidget(scroll, 1);

    auto* row = new QHBoxLayout;
    reset_button_ = button("Reset defaults", [this] { reset(); });
    // Enter must never wipe the form: only Apply answers it.
    reset_button_->setAutoDefault(false);
    row->addWidget(reset_button_);
    row->addWidget(button("Load JSON", [this] { load_file(); }));
    row->addWidget(button("Save JSON", [this] { save_file(); }));
    row->addStretch(1);
    QPushButton* cancel = button("Cancel", [this] { reject(); });
    // Dialog buttons are auto-default unless told otherwise; switched off here, Cancel cannot
    // become the default button by gaining focus.
    cancel->setAutoDefault(false);
    row->addWidget(cancel);
    apply_button_ = button(
        "Apply", [this] { apply(); }, true);
    apply_button_->setDefault(true);
    row->addWidget(apply_button_);
    layout->addLayout(row);

    // Needs the controls from build_form, which so far hold their widgets' initial values and not
    // those of the protocol.
    set_protocol(protocol_);
    // Called explicitly because the combo box signals only a change of index. A self-paced
    // protocol leaves it at index 0, so no signal would come and the two reading fields would stay
    // enabled.
    update_reading_controls();
}

// Adds one row per protocol field, in the order to_dict() yields them. The layout's parent widget
// takes ownership of the controls; controls_ merely points to them.
void ProtocolDialog::build_form(QFormLayout* form) {
    const Json& fields = protocol_.to_dict();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const std::string& key = it.key();
        const FieldForm spec = form_for(key);
        QWidget* control = nullptr;
        switch (spec.kind) {
            case Kind::Integer: {
                auto* spin = new QSpinBox;
                // The table's integer bounds are whole and fit an int, so the casts lose nothing;
                // the seed's upper bound, 2147483647, is the largest 32-bit int.
                spin->setRange(static_cast<int>(spec.low), static_cast<int>(spec.high));
                if (key == "instruction_words_per_minute")
                    spin->setSuffix(" words/min");
                else if (key.size() > 3 && key.ends_with("_ms"))
                    spin->setSuffix(" ms");
                control = spin;
                break;
            }
            case Kind::Decimal: {
                auto* spin = new DecimalSpinBox;
                spin->setRange(spec.low, spec.high);
                spin->setSingleStep(0.05);
                control = spin;
                break;
            }
            case Kind::Check:
                control = new QCheckBox;
                break;
            case Kind::Choice: {
                auto* combo = new QComboBox;
                combo->addItems(choices_for(key));
                control = combo;
                break;
            }
            case Kind::Pacing: {
                auto* combo = new QComboBox;
                // The second argument is the id that gets stored and compared, so the visible
                // wording can change without touching saved protocols.
                combo->addItem("Take my time · Space or Enter", "self_paced");
                combo->addItem("Automatic · reading allowance", "automatic");
                // Connected after the items are added, because adding the first one already
                // changes the index. The slot would then look up controls that are not in
                // controls_ yet, and at() would throw.
                connect(combo, &QComboBox::currentIndexChanged, this, [this] { update_reading_controls(); });
                control = combo;
                break;
            }
            case Kind::Text: {
                auto* edit = new QLineEdit;
                edit->setMaxLength(text_length(key));
                control = edit;
                break;
            }
        }
        const QString caption = caption_for(key);
        control->setAccessibleName(caption);
        const QString help = field_help(key, spec);
        control->setToolTip(help);
        auto* caption_label = label(caption);
        caption_label->setToolTip(help);
        // The buddy link lets a mnemonic in the caption move the focus to the control.
        caption_label->setBuddy(control);
        // Captions sit level with their field, not at the top of the row.
        caption_label->setMinimumHeight(control->sizeHint().height());
        caption_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        form->addRow(caption_label, control);
        controls_[key] = control;
    }
}

// The reading time and speed can be edited in automatic pacing only. Disabled fields keep their
// values, and read still includes them. All three keys must exist in controls_, since at() throws
// for a missing one.
void ProtocolDialog::update_reading_controls() {
    const auto* pacing = qobject_cast<QComboBox*>(controls_.at("instruction_mode"));
    const bool automatic = pacing->currentData().toString() == "automatic";
    controls_.at("instruction_min_ms")->setEnabled(automatic);
    controls_.at("instruction_words_per_minute")->setEnabled(automatic);
}

// The keys come from protocol_, the same source build_form used, so each has a control. The
// widget's class decides the JSON type that is written.
Protocol ProtocolDialog::read() const {
    Json fields = Json::object();
    for (auto it = protocol_.to_dict().begin(); it != protocol_.to_dict().end(); ++it) {
        const std::string& key = it.key();
        const QWidget* control = controls_.at(key);
        if (const auto* decimal = qobject_cast<const QDoubleSpinBox*>(control))
            fields[key] = decimal->value();
        else if (const auto* spin = qobject_cast<const QSpinBox*>(control))
            fields[key] = spin->value();
        else if (const auto* check = qobject_cast<const QCheckBox*>(control))
            fields[key] = check->isChecked();
        else if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
            // Pacing items have data, so their id is stored; Choice items have none, so the
            // visible text is taken.
            const QVariant data = combo->currentData();
            fields[key] = (data.isValid() ? data.toString() : combo->currentText()).toStdString();
        } else if (const auto* edit = qobject_cast<const QLineEdit*>(control))
            fields[key] = edit->text().toStdString();
    }
    // Building the protocol can throw on invalid values, and apply, save_file and save_to catch
    // that to show a warning.
    return Protocol::from_dict(fields);
}

void ProtocolDialog::set_protocol(const Protocol& protocol) {
    const Json& fields = protocol.to_dict();
    // A separate pass over all fields before the first write: with check and write in one loop, a
    // bad late field would leave the form half filled with the new protocol.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (const auto problem = misfit(it.key(), form_for(it.key()), it.value())) throw InvalidArgument(*problem);
    }
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        QWidget* control = controls_.at(it.key());
        const Json& value = it.value();
        if (auto* decimal = qobject_cast<QDoubleSpinBox*>(control))
            decimal->setValue(value.get<double>());
        else if (auto* spin = qobject_cast<QSpinBox*>(control))
            spin->setValue(value.get<int>());
        else if (auto* check = qobject_cast<QCheckBox*>(control))
            check->setChecked(value.get<bool>());
        else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            const QString text = plain_qtext(value);
            const int by_data = combo->findData(text);
            // Reverses the lookup in read. "automatic" is found by its data at index 1; "whitened"
            // has no data match, so findData gives -1 and the visible text is searched instead.
            combo->setCurrentIndex(by_data >= 0 ? by_data : combo->findText(text));
        } else if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->setText(plain_qtext(value));
    }
}

// Refills the controls only; protocol_ stays as it was, so Cancel still drops the reset.
void ProtocolDialog::reset() { set_protocol(Protocol()); }

void ProtocolDialog::apply() {
    try {
        // If read throws, the assignment does not happen: protocol_ keeps its former value and the
        // dialog stays open for corrections.
        protocol_ = read();
    } catch (const std::exception& error) {
        show_warning(this, "Invalid protocol", QString::fromStdString(error.what()));
        return;
    }
    accept();
}

void ProtocolDialog::load_file() {
    const QString path = QFileDialog::getOpenFileName(this, "Load protocol", protocol_folder(), "JSON (*.json)");
    // The path is empty when the user cancels the file dialog.
    if (!path.isEmpty()) load_from(path);
}

// Fills the form without applying it, so the loaded values take effect only through Apply. If the
// file cannot be loaded or a value does not fit, the controls keep what they showed.
void ProtocolDialog::load_from(const QString& path) {
    try {
        set_protocol(Protocol::load(path.toStdString()));
    } catch (const std::exception& error) {
        show_warning(this, "Invalid protocol", QString::fromStdString(error.what()));
    }
}

void ProtocolDialog::save_file() {
    try {
        // The result is dropped on purpose: this call reports an invalid form before the user has
        // to choose a file name. save_to reads the form again, since it can also be called
        // directly.
        read();
    } catch (const std::exception& error) {
        show_warning(this, "Invalid protocol", QString::fromStdString(error.what()));
        return;
    }
    const QString path =
        QFileDialog::getSaveFileName(this, "Save protocol", QDir::home().filePath("protocol.json"), "JSON (*.json)");
    if (!path.isEmpty()) save_to(path);
}

// Writes what the form shows at this moment, not protocol_, so unsaved edits are included and
// saving does not apply them.
void ProtocolDialog::save_to(const QString& path) {
    Protocol protocol;
    try {
        protocol = read();
    } catch (const std::exception& error) {
        show_warning(this, "Invalid protocol", QString::fromStdString(error.what()));
        return;
    }
    // Kept apart from the first try block so that a failed write gets a different title from
    // invalid input.
    try {
        protocol.save(path.toStdString());
    } catch (const std::exception& error) {
        show_warning(this, "Protocol not saved", QString::fromStdString(error.what()));
    }
}

}  // namespace tavrin::ui

/*
 * Checks the form that edits an experiment protocol: what it offers, what it refuses and when an
 * edit takes effect. The tests build a dialog from a Protocol, reach its fields by protocol key
 * and then apply, load, save, reset or press real keys. For a refusal, the handler for the message
 * is registered before the action, and afterwards the message and the values that had to survive
 * are compared. Edits live in the form until apply succeeds; saving or resetting does not accept
 * the dialog, and protocol() goes on returning the protocol it was given.
 */
#include "core/files.hpp"
#include "ui/decimal_spin_box.hpp"
#include "ui/dialogs/protocol_dialog.hpp"
#include "ui_support.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;
namespace fs = std::filesystem;

namespace {

// The cast gives null when the field's control is of another type, so the template argument must
// be the control's class or a base of it. Most callers use the pointer without checking it.
template <typename Control>
Control* control(ProtocolDialog& dialog, const char* key) {
    return qobject_cast<Control*>(dialog.controls().at(key));
}

// Runs an action that must show one "Invalid protocol" warning; returns its text.
template <typename Action>
QString invalid_protocol_message(Action action) {
    // The record is shared with the handler, and the handler is registered before the action,
    // because the warning may open while the action is still running.
    auto seen = std::make_shared<SeenMessage>();
    expect_message(seen);
    action();
    // A few event-loop turns cover a warning that opens only after the action has returned.
    process_events_for(50);
    EXPECT_EQ(seen->title, "Invalid protocol");
    // The text can quote field names taken from a file, so it must be shown as plain text and not
    // be read as markup.
    EXPECT_EQ(seen->format, Qt::PlainText);
    return seen->text;
}

// Values that are easily lost on the way through a form: six decimals, the largest seed the form
// takes, a whole number for a threshold, and a name with markup characters. The automatic mode
// also switches on the reading controls.
Json protocol_file_fields() {
    Json fields = Protocol().to_dict();
    fields["confidence_threshold"] = 0.9995;
    fields["target_confidence"] = 0.999999;
    fields["permutation_alpha"] = 0.0001;
    fields["quality_threshold"] = 1;
    fields["seed"] = 2147483647;
    fields["strategy"] = "information_gain";
    fields["instruction_mode"] = "automatic";
    fields["name"] = "<b>study</b> & co";
    return fields;
}

}  // namespace

TEST(ProtocolDialogTest, FormFollowsTheProtocolFieldsWithCaptionsAndRanges) {
    ProtocolDialog dialog(Protocol(), nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Tavrin · Experiment configuration");
    // The number of controls equals the number of protocol fields, so a new field without a
    // control fails here.
    EXPECT_EQ(dialog.controls().size(), Protocol::kFieldCount);
    EXPECT_EQ(dialog.controls().at("target_confidence")->accessibleName(), "Stop at this chance of being right");
    auto* fixation = control<QSpinBox>(dialog, "fixation_ms");
    EXPECT_EQ(fixation->suffix(), " ms");
    EXPECT_EQ(fixation->maximum(), 3000);
    EXPECT_EQ(control<QSpinBox>(dialog, "instruction_words_per_minute")->suffix(), " words/min");
    EXPECT_EQ(control<QSpinBox>(dialog, "seed")->maximum(), 2147483647);
    auto* threshold = control<QDoubleSpinBox>(dialog, "confidence_threshold");
    EXPECT_EQ(threshold->decimals(), DecimalSpinBox::kDecimals);
    // The box keeps more places than it shows: trailing zeros are dropped, so 0.950000 reads
    // "0.95".
    EXPECT_EQ(threshold->text(), "0.95");
    EXPECT_EQ(control<QComboBox>(dialog, "strategy")->count(), 8);
    EXPECT_NE(control<QCheckBox>(dialog, "use_confirmation"), nullptr);
    EXPECT_EQ(control<QComboBox>(dialog, "field_preparation")->count(), 2);
    // Reading an untouched form gives back the default protocol, so no control has rounded or
    // clamped the value put into it.
    EXPECT_EQ(dialog.read(), Protocol());
}

TEST(ProtocolDialogTest, PacingEnablesReadingControlsWithoutChangingThem) {
    ProtocolDialog dialog(Protocol(), nullptr);
    auto* pacing = control<QComboBox>(dialog, "instruction_mode");
    auto* minimum = control<QSpinBox>(dialog, "instruction_min_ms");
    auto* speed = control<QSpinBox>(dialog, "instruction_words_per_minute");
    EXPECT_FALSE(minimum->isEnabled());
    EXPECT_FALSE(speed->isEnabled());
    // The entry is found by its stored value and not by its caption, so the test does not depend
    // on the wording.
    pacing->setCurrentIndex(pacing->findData("automatic"));
    EXPECT_TRUE(minimum->isEnabled());
    EXPECT_TRUE(speed->isEnabled());
    minimum->setValue(4500);
    pacing->setCurrentIndex(pacing->findData("self_paced"));
    EXPECT_FALSE(minimum->isEnabled());
    // Turning the reading controls off keeps what was typed: 4500 is still there for the next
    // switch to automatic.
    EXPECT_EQ(minimum->value(), 4500);
}

TEST(ProtocolDialogTest, RuleBreakingFormsAreRefusedAndTheDialogStaysOpen) {
    ProtocolDialog dialog(Protocol(), nullptr);
    dialog.show();
    control<QSpinBox>(dialog, "baseline_min_ms")->setValue(900);
    control<QSpinBox>(dialog, "baseline_max_ms")->setValue(800);
    // With a minimum of 900 and a maximum of 800 each field is within its own range; it is the
    // rule between them that fails.
    EXPECT_EQ(invalid_protocol_message([&] { dialog.apply(); }), "Maximum timing must be at least the minimum");
    EXPECT_TRUE(dialog.isVisible());
    // Rejected is also the result a QDialog starts with, so this shows that nothing was accepted,
    // while the check above shows that the dialog did not close.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(control<QSpinBox>(dialog, "baseline_min_ms")->value(), 900);

    // A minimum of 500 is below the 800 still in the maximum, so the timing rule holds again and
    // the next refusal can come from the threshold alone.
    control<QSpinBox>(dialog, "baseline_min_ms")->setValue(500);
    // The form offers 0.5, which the protocol's own rule refuses.
    control<QDoubleSpinBox>(dialog, "confidence_threshold")->setValue(0.5);
    EXPECT_EQ(invalid_protocol_message([&] { dialog.apply(); }),
              "confidence_threshold must be between 0.5001 and 0.9999");
    // After two refusals the dialog still returns the protocol it was opened with.
    EXPECT_EQ(dialog.protocol(), Protocol());
}

TEST(ProtocolDialogTest, DecimalsKeepSixPlacesSoAValidValueSurvivesApply) {
    ProtocolDialog dialog(Protocol(), nullptr);
    auto* threshold = control<QDoubleSpinBox>(dialog, "confidence_threshold");
    threshold->setValue(0.9995);
    EXPECT_EQ(threshold->text(), "0.9995");  // three decimals would show 1.000 and be refused
    control<QDoubleSpinBox>(dialog, "target_confidence")->setValue(0.999999);
    // The same control type shows a short default without padding, so six places of precision do
    // not mean six digits on screen.
    EXPECT_EQ(control<QDoubleSpinBox>(dialog, "permutation_alpha")->text(), "0.05");
    dialog.apply();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(dialog.protocol().real("confidence_threshold"), 0.9995);
    EXPECT_DOUBLE_EQ(dialog.protocol().real("target_confidence"), 0.999999);
}

TEST(ProtocolDialogTest, LoadThenApplyKeepsAValidFilesValues) {
    TempDir dir;
    // The comparison at the end is with this object's own dictionary and not with the raw fields,
    // so any normalising done by Protocol is on both sides.
    const Protocol original = Protocol::from_dict(protocol_file_fields());
    original.save(dir / "study.json");
    ProtocolDialog dialog(Protocol(), nullptr);
    dialog.load_from(QString::fromStdString((dir / "study.json").string()));
    EXPECT_EQ(control<QLineEdit>(dialog, "name")->text(), "<b>study</b> & co");
    EXPECT_EQ(control<QDoubleSpinBox>(dialog, "permutation_alpha")->text(), "0.0001");
    // Loading also runs the pacing rule: the file says automatic, so the reading time can be
    // edited at once.
    EXPECT_TRUE(control<QSpinBox>(dialog, "instruction_min_ms")->isEnabled());
    dialog.apply();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.protocol().to_dict(), original.to_dict());
}

TEST(ProtocolDialogTest, BadFilesAreRefusedAndTheFormIsUnchanged) {
    TempDir dir;
    Json extra = Protocol().to_dict();
    // The unknown names are added as speed, then colour, but the message lists them in
    // alphabetical order.
    extra["speed"] = 1;
    extra["colour"] = "red";
    Json rule_breaking = Protocol().to_dict();
    // The minimum is above the maximum by one, the smallest way to break the rule.
    rule_breaking["isi_min_ms"] = 400;
    rule_breaking["isi_max_ms"] = 399;
    Json outside_form = Protocol().to_dict();
    outside_form["seed"] = -1;  // the protocol accepts it, the form cannot show it
    Json too_precise = Protocol().to_dict();
    // Eight decimals: a box with six places would turn this into 0.000123, so the file is refused
    // instead of being silently changed.
    too_precise["permutation_alpha"] = 0.00012345;
    // One row for each kind of bad file. The huge one is 2 << 20 = 2097152 spaces in front of a
    // valid empty object. The last row has no text and stands for a file that does not exist.
    const struct {
        const char* name;
        std::string text;
        std::string message;  // empty: any sentence
    } cases[] = {
        {"malformed.json", "{\"name\": ", ""},
        {"list.json", "[1, 2]", "A protocol must be a JSON object"},
        {"extra.json", extra.dump(), "Unknown protocol fields: colour, speed"},
        {"rules.json", rule_breaking.dump(), "Maximum timing must be at least the minimum"},
        {"seed.json", outside_form.dump(), "seed must be between 0 and 2147483647"},
        {"precise.json", too_precise.dump(), "permutation_alpha must have at most 6 decimals"},
        {"huge.json", std::string(2u << 20, ' ') + "{}", ""},
        {"missing.json", "", ""},
    };
    ProtocolDialog dialog(Protocol(), nullptr);
    // 77 differs from the default of 160, so a refused file that still reset or filled the form
    // would be noticed. The one dialog serves all cases, so a change left by an earlier file would
    // show up too.
    control<QSpinBox>(dialog, "max_probes")->setValue(77);
    for (const auto& entry : cases) {
        const fs::path path = dir / entry.name;
        // An empty text means that no file is written, so load_from meets a path that is not
        // there.
        if (!entry.text.empty()) write_file_atomic(path, entry.text);
        const QString message =
            invalid_protocol_message([&] { dialog.load_from(QString::fromStdString(path.string())); });
        if (!entry.message.empty()) {
            EXPECT_EQ(message.toStdString(), entry.message) << entry.name;
        }
        EXPECT_FALSE(message.isEmpty()) << entry.name;
        EXPECT_EQ(control<QSpinBox>(dialog, "max_probes")->value(), 77) << entry.name;
        // The seed and the alpha are the fields two of the files try to change, so these checks
        // catch a form that was filled before the refusal.
        EXPECT_EQ(control<QSpinBox>(dialog, "seed")->value(), 42) << entry.name;
        EXPECT_EQ(control<QDoubleSpinBox>(dialog, "permutation_alpha")->value(), 0.05) << entry.name;
    }
}

TEST(ProtocolDialogTest, SaveWritesTheFormAndRefusesWithoutPartialFiles) {
    TempDir dir;
    ProtocolDialog dialog(Protocol(), nullptr);
    control<QSpinBox>(dialog, "max_probes")->setValue(99);
    dialog.save_to(QString::fromStdString((dir / "saved.json").string()));
    // Reading the file back through Protocol shows that it is a complete, valid protocol and that
    // it holds the edited value.
    EXPECT_EQ(Protocol::load(dir / "saved.json").integer("max_probes"), 99);
    EXPECT_NE(dialog.result(), QDialog::Accepted);  // saving does not apply

    // A folder that refuses writing, and a target that cannot be replaced even by root.
    fs::create_directories(dir / "locked");
    // The target is itself a folder, and a file cannot be renamed over a folder.
    fs::create_directories(dir / "occupied" / "p.json");
    ::chmod((dir / "locked").c_str(), 0500);
    // Root may write in spite of the permission bits. The test asks the system whether the folder
    // really refuses, and skips that target if it does not.
    const bool locked_refuses = ::access((dir / "locked").c_str(), W_OK) != 0;
    for (const fs::path& target : {dir / "locked" / "p.json", dir / "occupied" / "p.json"}) {
        if (target.parent_path() == dir / "locked" && !locked_refuses) continue;
        auto seen = std::make_shared<SeenMessage>();
        expect_message(seen);
        dialog.save_to(QString::fromStdString(target.string()));
        process_events_for(50);
        EXPECT_EQ(seen->title, "Protocol not saved") << target;
        EXPECT_FALSE(seen->text.isEmpty());
    }
    ::chmod((dir / "locked").c_str(), 0700);
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
    EXPECT_TRUE(fs::is_empty(dir / "occupied" / "p.json"));
    // The single entry is the p.json folder. A temporary file left beside it by the failed save
    // would make two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "occupied"), fs::directory_iterator()), 1);

    // A form that breaks a rule is refused on saving as it is on applying, and no file appears.
    control<QSpinBox>(dialog, "isi_min_ms")->setValue(900);
    control<QSpinBox>(dialog, "isi_max_ms")->setValue(100);
    EXPECT_EQ(invalid_protocol_message([&] { dialog.save_to(QString::fromStdString((dir / "bad.json").string())); }),
              "Maximum timing must be at least the minimum");
    EXPECT_FALSE(fs::exists(dir / "bad.json"));
}

TEST(ProtocolDialogTest, ResetIsNotAppliedAndEnterNeverResets) {
    Json changed = Protocol().to_dict();
    changed["max_probes"] = 321;
    // The caller's protocol has 321 probes where the default has 160, so a reset can be told apart
    // from an edit that was left alone.
    const Protocol callers = Protocol::from_dict(changed);
    ProtocolDialog dialog(callers, nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    // Enter in a field answers with Apply, never with the reset next to it.
    auto* probes = control<QSpinBox>(dialog, "max_probes");
    probes->setFocus();
    // Return is the main key; the second dialog below uses Enter, the one on the keypad.
    QTest::keyClick(probes, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.protocol().integer("max_probes"), 321);

    ProtocolDialog second(callers, nullptr);
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    // The hardest case: even with the focus on the reset button, Enter must leave 321 in the
    // field.
    second.reset_button()->setFocus();
    QTest::keyClick(second.reset_button(), Qt::Key_Enter);
    EXPECT_EQ(control<QSpinBox>(second, "max_probes")->value(), 321);
    EXPECT_FALSE(second.reset_button()->isDefault());

    ProtocolDialog third(callers, nullptr);
    third.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&third));
    third.reset();
    // The reset changes the form to the default 160, but Escape then rejects the dialog, so
    // protocol() and the caller's own object both keep 321.
    EXPECT_EQ(control<QSpinBox>(third, "max_probes")->value(), 160);
    QTest::keyClick(&third, Qt::Key_Escape);
    EXPECT_EQ(third.result(), QDialog::Rejected);
    EXPECT_FALSE(third.isVisible());
    EXPECT_EQ(third.protocol(), callers);
    EXPECT_EQ(callers.integer("max_probes"), 321);
}

TEST(ProtocolDialogTest, TabFollowsReadingOrderAndEveryStopIsNamed) {
    ProtocolDialog dialog(Protocol(), nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The helper returns a description of what is wrong, so an empty string means the order is
    // right.
    EXPECT_EQ(reading_order_problems(&dialog), "");
    // A lower bound on the number of stops, so an empty or broken chain cannot pass the check
    // above by having nothing to report.
    EXPECT_GE(tab_chain(&dialog).size(), 30u);
}

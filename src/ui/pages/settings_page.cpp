/*
 * Builds the settings view and turns its controls into signals: picking a theme, opening a folder,
 * reading the licences or asking for a deletion emits a request, and the page itself opens no
 * folder and deletes no data. Information comes back through show_palette, which rewrites the
 * caption under the theme box from the palette in effect. show_license_bundle does not touch the
 * page; it reads a file and blocks in a dialog of its own.
 */
#include "ui/pages/settings_page.hpp"

#include "config/appearance.hpp"
#include "core/files.hpp"
#include "ui/dialogs/text_dialog.hpp"
#include "ui/page.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin::ui {

SettingsPage::SettingsPage(const QString& theme, const QString& data_dir, QWidget* parent) : QWidget(parent) {
    QVBoxLayout* layout =
        page_layout(this, "Settings & privacy", "Local storage, display consistency, diagnostics and data deletion.");

    Card appearance = card("Appearance");
    auto* theme_row = new QHBoxLayout;
    QLabel* theme_label = label("Application theme", "subtitle");
    theme_ = new QComboBox;
    theme_->addItems({"Dawn Pink", "Dark", "Light", "System"});
    // A stored name that matches no item leaves the selection where it was, on the first item,
    // because the box is not editable.
    theme_->setCurrentText(theme);
    theme_->setAccessibleName("Application theme");
    theme_label->setBuddy(theme_);
    theme_row->addWidget(theme_label);
    theme_row->addWidget(theme_);
    theme_row->addStretch(1);
    appearance.layout->addLayout(theme_row);
    // The caption has to exist before show_palette runs below, which writes into it and also reads
    // theme_ to decide on the prefix.
    palette_caption_ = label("", "subtitle");
    appearance.layout->addWidget(palette_caption_);
    // "System" is resolved by the window, which then shows the palette it chose.
    show_palette(theme.toStdString());
    layout->addWidget(appearance.frame);
    // Connected after the initial selection: building the page applies no theme.
    connect(theme_, &QComboBox::currentTextChanged, this, [this](const QString& name) { emit theme_chosen(name); });

    Card data = card("Data on this computer", data_dir);
    data.layout->addWidget(
        label("Video retention is off by default and requires a fresh consent choice. No telemetry, "
              "cloud inference, network listener or runtime download is used.",
              "subtitle", true));
    auto* folders = new QHBoxLayout;
    folders->addWidget(button("Open data folder", [this] { emit data_folder_requested(); }));
    folders->addWidget(button("Open diagnostic folder", [this] { emit logs_folder_requested(); }));
    folders->addStretch(1);
    data.layout->addLayout(folders);
    layout->addWidget(data.frame);

    auto* deletion = new QHBoxLayout;
    deletion->addWidget(button("Delete raw recordings", [this] { emit raw_deletion_requested(); }));
    QPushButton* delete_all = button("Delete all local research data", [this] { emit all_deletion_requested(); });
    delete_all->setObjectName("danger");
    deletion->addWidget(delete_all);
    deletion->addStretch(1);
    layout->addLayout(deletion);
    layout->addWidget(button("Third-party licenses", [this] { emit licenses_requested(); }), 0, Qt::AlignLeft);
    layout->addWidget(
        label("Deletion removes app-managed files. It is not a forensic disk wipe and cannot erase copies "
              "you moved outside the data directory.",
              "subtitle", true));
    layout->addStretch(1);
}

// Takes the theme in effect, which differs from the box's text when the choice is "System". With
// "System" chosen and "Dark" in effect the caption starts "System · Dark"; with "Dark" chosen it
// starts "Dark".
void SettingsPage::show_palette(const std::string& effective_theme) {
    const QColor background(QString::fromLatin1(palette_for(effective_theme).bg));
    // A key that PALETTES lacks is shown under the default theme's name, so the caption never
    // repeats an unknown one.
    const QString name = PALETTES.contains(effective_theme) ? QString::fromStdString(effective_theme) : DEFAULT_THEME;
    const QString prefix = theme_->currentText() == SYSTEM_THEME ? QString("System · ") : QString();
    // The first call fills %1 to %3 in one pass; each later call fills the lowest marker left, so
    // red, green and blue must stay in this order.
    palette_caption_->setText(QString("%1%2 · %3 · RGB %4, %5, %6")
                                  .arg(prefix, name, background.name().toUpper())
                                  .arg(background.red())
                                  .arg(background.green())
                                  .arg(background.blue()));
}

void show_license_bundle(QWidget* parent, const std::filesystem::path& bundle) {
    QString text = "License bundle missing. See source dependency metadata.";
    try {
        // The notice is replaced only once the whole file has been read, so a failed read cannot
        // leave half a text.
        text = QString::fromStdString(read_file(bundle));
    } catch (const std::exception&) {
        // The missing-bundle text stays.
    }
    TextDialog dialog("Tavrin · Third-party licenses", text, parent);
    dialog.exec();
}

}  // namespace tavrin::ui

#pragma once

#include <QString>
#include <QWidget>

#include <filesystem>
#include <string>

class QComboBox;
class QLabel;

namespace tavrin::ui {

// Page 7: the theme, where the data lives, data deletion and the licence texts.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    // `theme` is the stored theme choice; `data_dir` the full data directory path.
    SettingsPage(const QString& theme, const QString& data_dir, QWidget* parent = nullptr);

    QComboBox* theme_box() const { return theme_; }
    QLabel* palette_caption() const { return palette_caption_; }
    // The caption under the theme names the palette the window is painted with.
    void show_palette(const std::string& effective_theme);

signals:
    void theme_chosen(QString name);
    void data_folder_requested();
    void logs_folder_requested();
    void licenses_requested();
    void raw_deletion_requested();
    void all_deletion_requested();

private:
    QComboBox* theme_;
    QLabel* palette_caption_;
};

// Shows the licence texts of `bundle` (UTF-8) in a modal text dialog, or a notice that the bundle
// is missing when it does not read.
void show_license_bundle(QWidget* parent, const std::filesystem::path& bundle);

}  // namespace tavrin::ui

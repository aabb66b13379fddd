#pragma once

#include <QString>
#include <QWidget>

class QComboBox;

namespace tavrin::ui {

// Page 7: the theme, where the data lives, data deletion and the licence texts.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    // `theme` is the stored theme choice; `data_dir` the full data directory path.
    SettingsPage(const QString& theme, const QString& data_dir, QWidget* parent = nullptr);

    QComboBox* theme_box() const { return theme_; }

signals:
    void theme_chosen(QString name);
    void data_folder_requested();
    void logs_folder_requested();
    void licenses_requested();
    void raw_deletion_requested();
    void all_deletion_requested();

private:
    QComboBox* theme_;
};

}  // namespace tavrin::ui

#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace tavrin::ui {

// Page 2: camera choice, consent and start, a throttled preview and the quality checklist.
// It only shows; the live signal decides and fills it.
class CameraPage : public QWidget {
    Q_OBJECT
public:
    CameraPage(const QString& resolution, const QString& fps, QWidget* parent = nullptr);

    QComboBox* camera_choice() const { return camera_choice_; }
    QComboBox* resolution() const { return resolution_; }
    QComboBox* fps() const { return fps_; }
    QLabel* preview() const { return preview_; }
    QLabel* quality_text() const { return quality_text_; }
    QLabel* ready_label() const { return ready_label_; }
    QLabel* quality_hint() const { return quality_hint_; }
    QPushButton* enable_camera() const { return enable_camera_; }
    QPushButton* open_video_file() const { return open_video_file_; }
    QPushButton* stop_camera() const { return stop_camera_; }
    QPushButton* resume_button() const { return resume_button_; }

    // Shows a text in place of the preview picture.
    void show_preview_text(const QString& text);

signals:
    void refresh_requested();
    void video_file_requested();
    void start_requested();
    void stop_requested();
    void resume_requested();

private:
    QComboBox* camera_choice_;
    QComboBox* resolution_;
    QComboBox* fps_;
    QLabel* preview_;
    QLabel* quality_text_;
    QLabel* ready_label_;
    QLabel* quality_hint_;
    QPushButton* enable_camera_;
    QPushButton* open_video_file_;
    QPushButton* stop_camera_;
    QPushButton* resume_button_;
};

}  // namespace tavrin::ui

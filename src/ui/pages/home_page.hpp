#pragma once

#include "core/json.hpp"

#include <QWidget>

#include <vector>

class QLabel;
class QTableWidget;

namespace tavrin::ui {

// Page 0: what Tavrin does, the way into a session, and the newest results.
class HomePage : public QWidget {
    Q_OBJECT
public:
    HomePage(long long word_count, long long dimensions, QWidget* parent = nullptr);

    void set_readiness(const QString& text);
    // Rows of participant, mode, source, status and date.
    void show_recent(const std::vector<std::vector<Json>>& rows);

    QLabel* readiness() const { return readiness_; }
    QTableWidget* recent() const { return recent_; }

signals:
    void setup_camera_requested();
    void guided_search_requested();
    void personal_calibration_requested();
    void atlas_requested();
    void synthetic_preview_requested();
    // A double-click on a row of the recent results.
    void recent_opened(int row);

private:
    QLabel* readiness_;
    QTableWidget* recent_;
};

}  // namespace tavrin::ui

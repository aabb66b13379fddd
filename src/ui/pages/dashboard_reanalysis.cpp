/*
 * Runs the re-analysis dialog on the dashboard's selected session; without a selection nothing
 * happens.
 */
#include "storage/research_store.hpp"
#include "ui/dialogs/reanalysis_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/pages/dashboard_page.hpp"

#include <memory>

namespace tavrin::ui {

void DashboardPage::reanalyse_selected() {
    if (!current_session_) return;
    // Declared outside the try, so a failure to construct is reported while exec runs unguarded.
    std::unique_ptr<ReanalysisDialog> dialog;
    try {
        dialog = std::make_unique<ReanalysisDialog>(window_.store(), window_.vocabulary(), *current_session_, this);
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
        return;
    }
    dialog->exec();
}

}  // namespace tavrin::ui

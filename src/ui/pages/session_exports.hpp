#pragma once

#include <string>
#include <vector>

namespace tavrin::ui {

class MainWindow;

// The records page's exports that leave Tavrin: each writes under the data directory's "exports"
// folder, reports the path in the status line (or the failure in an alert) and opens the result.
// Files named after one session begin with its id, so deleting the session removes them.

// The trial table with its codebook: "exports/{id}_trials.csv" for one session, or one file
// "exports/trials_{n}_sessions_{UTC time}.csv" for several (in the order given).
void export_trial_table(MainWindow& window, const std::vector<std::string>& session_ids);

// "exports/{id}.xdf".
void export_session_xdf(MainWindow& window, const std::string& session_id);

// "exports/{id}_summary.html", opened with the desktop's browser.
void export_session_summary(MainWindow& window, const std::string& session_id);

// "Export derived feature files": the JSON export and a copy of the response windows, or, for a
// session without response windows, a sentence saying so and no folder.
void export_derived_features(MainWindow& window, const std::string& session_id);

}  // namespace tavrin::ui

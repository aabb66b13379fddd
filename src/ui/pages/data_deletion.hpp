#pragma once

namespace tavrin::ui {

class MainWindow;

// The privacy controls of the settings page. Each is refused while something could still be
// writing, is confirmed first, stops the camera and checks that it really stopped before
// anything is removed.

// True, after telling the researcher, while a session or a background job (training or
// validation) could still write what a deletion would remove.
bool deletion_refused(MainWindow& window);

// Deletes every session's raw video, frame ledgers and replay files.
void delete_raw_recordings(MainWindow& window);

// Deletes every participant, session, recording, model and export.
void delete_all_research_data(MainWindow& window);

}  // namespace tavrin::ui

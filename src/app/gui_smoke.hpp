#pragma once

#include "core/json.hpp"

#include <filesystem>

class QApplication;

namespace tavrin {

class Vocabulary;

namespace ui {
class MainWindow;
}

// The interface self-test: 2000 ms after the event loop starts it grabs the window and four
// pages beside the result file, checks the start rule, the page stack, the vocabulary, the
// rendered theme and the strategy selector, writes the result, closes the window and ends the
// event loop with 0 when every check passed, else 1.
void schedule_gui_smoke(const std::filesystem::path& result_path, QApplication& app, ui::MainWindow& window,
                        const Vocabulary& vocabulary);

// The checks of the self-test; throws the first failing check's message. Fills `result`.
void run_gui_smoke(const std::filesystem::path& result_path, ui::MainWindow& window, const Vocabulary& vocabulary,
                   Json& result);

}  // namespace tavrin

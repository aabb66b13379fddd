/*
 * Supplies the text of the first-session guide and shows it in a dialog. The text comes from its
 * own function, so it can be used without opening a window.
 */
#include "ui/dialogs/help_dialog.hpp"

#include "ui/dialogs/text_dialog.hpp"

namespace tavrin::ui {

// Page names, button captions and key shortcuts are quoted here as plain text. Nothing ties them
// to the widgets they describe, so a renamed caption or a changed shortcut needs the same edit
// here.
QString first_session_guide() {
    // The literals contain characters outside ASCII, such as the arrow and the ellipsis, so their
    // bytes are decoded as UTF-8. The compiler joins the adjacent pieces into one string: a space
    // at the end of a piece keeps two words apart, and line breaks exist just where \n is written.
    return QString::fromUtf8(
        "YOUR FIRST SESSION\n"
        "\n"
        "Without a webcam: a synthetic demo\n"
        "1. On \"Find a word\", open \"Synthetic preview\". A controlled evaluation starts at once with the saved "
        "protocol; the computer chooses the target and generates every response.\n"
        "2. \"Guided search\" shows the progress. Stop ends the session early; its probes are kept.\n"
        "3. The result dialog shows the computer-generated target and whether the search found it. The demo is "
        "reproducible: the same protocol seed draws the same word. \"Draw a new target\" on the guided-search page "
        "picks another one.\n"
        "\n"
        "With a webcam: a blind session\n"
        "1. \"Camera & signal\": review the consent, start the camera and wait until the checklist says the signal "
        "is ready (about one second of stable tracking). Raw video is kept only if you opt in.\n"
        "2. \"Find a word\" → \"Begin private word search\". Choose a supported word privately; never type it "
        "before the prediction. \"View supported candidate words\" lists them.\n"
        "3. Start the session. The stimulus window shows instructions (Space or Enter continues), then short "
        "probes; keep your word in mind and respond naturally. Pause when you need to; Stop ends the session.\n"
        "4. The result dialog shows the locked prediction or why no word was verified. Afterwards you may reveal "
        "your word; it is recorded only after the prediction was locked.\n"
        "\n"
        "Finding results again\n"
        "Tick \"Show research tools\" for the participant and evidence-history pages, or double-click a row of "
        "\"Recent results\" on the home page. Sessions are kept apart by condition (simulated data, real blind "
        "predictions, …); the number after each condition counts its sessions.\n"
        "\n"
        "Keys\n"
        "Ctrl+Q quits, F1 opens this guide, Ctrl+F moves to the filter of the page that has one, Ctrl+1 to Ctrl+9 "
        "open the pages, Alt with the underlined letter opens a menu. Ctrl+Enter starts, Ctrl+P pauses or resumes "
        "and Ctrl+. stops a session. In the stimulus window, Space or Enter continues an instruction, P pauses, C "
        "(while paused) opens the camera page and Esc stops the session.\n"
        "\n"
        "Everything stays on this computer. The method is experimental: \"About the method\" says what it can and "
        "cannot show.");
}

// Returns after the user has closed the guide.
void show_first_session_guide(QWidget* parent) {
    TextDialog dialog("Tavrin · First session guide", first_session_guide(), parent);
    // exec() runs its own event loop until the dialog closes, which is why a local dialog object
    // lives long enough. Its result is ignored because the guide asks for no decision.
    dialog.exec();
}

}  // namespace tavrin::ui

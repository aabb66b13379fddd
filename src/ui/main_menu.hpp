#pragma once

namespace tavrin::ui {

class MainWindow;

// The menu bar (File, Session, View, Help) with the standard shortcuts. Every action goes
// through the control it stands for, so a disabled button is a disabled action: nothing the
// window would refuse can be reached through a menu.
void build_main_menu(MainWindow& window);

}  // namespace tavrin::ui

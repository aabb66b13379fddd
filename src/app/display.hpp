#pragma once

namespace tavrin {

// Whether Qt can show a window here: a platform was named or an X or Wayland display is set.
// Creating a QApplication without one ends the process, so modes check this first.
bool display_available();

}  // namespace tavrin

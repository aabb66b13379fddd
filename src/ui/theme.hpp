#pragma once

#include "config/appearance.hpp"

#include <QString>

#include <string>
#include <string_view>

class QWidget;

namespace tavrin::ui {

// The dynamic property on the main window naming its effective palette.
inline constexpr const char* THEME_PROPERTY = "tavrinTheme";
// The theme choice that follows the desktop; never a palette name itself.
inline constexpr const char* SYSTEM_THEME = "System";

// The application style sheet of a theme; an unknown name takes the "Dawn Pink" colours with
// the neutral chevrons.
QString stylesheet(std::string_view theme);

// The palette a painted widget uses: the first of the widget and its ancestors whose theme
// property names a known palette, else "Dawn Pink".
const Palette& paint_palette(const QWidget* widget);

// Recolours the native title bar on Windows; does nothing elsewhere.
void color_titlebar(QWidget* window, const Palette& colors);

// "System" becomes "Dark" when the platform palette's window colour is dark (lightness below
// 128), else "Light"; Qt 6.4 has no colour-scheme query. Other names pass unchanged.
std::string effective_theme(std::string_view name);

}  // namespace tavrin::ui

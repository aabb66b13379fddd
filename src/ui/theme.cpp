#include "ui/theme.hpp"

#include "config/resources.hpp"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tavrin::ui {

namespace {

// Rules in the order of the theme table, with two mends: a selected table row is filled with the
// accent (the table's `raised` selection equalled its alternate rows, so a selection was
// invisible), and a disabled button sits back on the window background instead of the brighter
// panel. Then the additions: disabled inputs look disabled; keyboard focus gets a visible mark,
// since style sheets remove Qt's own focus frame (the ring uses the text colour, which stands out
// on every background and on accent-filled buttons, primary ones included); progress text on the
// filled part of a bar takes the ink colour; menus follow the palette; a selector's list opens
// below it with every item in view (the popup laid over the box hid its first items under a
// scroll arrow); standard dialog buttons carry no icon, which the button padding pushed over
// their text.
constexpr const char* kSheet = R"(QWidget { background: {bg}; color: {text}; font-family: "Segoe UI"; font-size: 14px; }
QMainWindow, QDialog { background: {bg}; }
QLabel { background: transparent; }
QLabel#title { font-size: 32px; font-weight: 600; letter-spacing: -1px; }
QLabel#subtitle { font-size: 14px; color: {muted}; }
QLabel#eyebrow { font-size: 11px; font-weight: 600; letter-spacing: 2px; color: {accent}; }
QLabel#metric { font-size: 34px; font-weight: 500; }
QLabel#cardTitle { font-size: 19px; font-weight: 600; }
QLabel#sourceStatus { font-size: 17px; font-weight: 600; color: {accent}; }
QFrame#card { background: {panel}; border: 1px solid {line}; border-radius: 14px; }
QFrame#sidebar { background: {panel}; border-right: 1px solid {line}; }
QFrame#sidebar QPushButton { text-align: left; border: none; background: transparent; padding: 13px 18px; color: {muted}; }
QFrame#sidebar QPushButton:checked { background: {raised}; color: {accent}; border-left: 3px solid {accent}; }
QPushButton { background: {raised}; border: 1px solid {line}; border-radius: 7px; padding: 10px 17px; font-weight: 500; }
QPushButton:hover { border: 1px solid {accent}; }
QPushButton:pressed { background: {line}; }
QPushButton:disabled { color: {muted}; background: {bg}; border: 1px solid {raised}; }
QPushButton#primary { background: {accent}; color: {ink}; border: 1px solid {accent}; font-weight: 600; }
QPushButton#danger { color: {danger}; }
QPushButton#primary:disabled, QPushButton#danger:disabled { color: {muted}; background: {bg}; border: 1px solid {raised}; }
QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QPlainTextEdit, QTextBrowser { background: {panel}; border: 1px solid {line}; border-radius: 6px; padding: 9px; selection-background-color: {accent}; selection-color: {ink}; }
QComboBox QAbstractItemView { background: {panel}; selection-background-color: {raised}; selection-color: {text}; }
QComboBox::drop-down { border: none; width: 24px; }
QComboBox { combobox-popup: 0; }
QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }
QComboBox::down-arrow { image: url("{chevron_down}"); width: 12px; height: 8px; }
QSpinBox, QDoubleSpinBox { padding-right: 32px; }
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; width: 28px; border: none; border-left: 1px solid {line}; border-top-right-radius: 6px; background: transparent; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right; width: 28px; border: none; border-left: 1px solid {line}; border-bottom-right-radius: 6px; background: transparent; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::up-button:hover, QDoubleSpinBox::down-button:hover { background: {raised}; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url("{chevron_up}"); width: 10px; height: 7px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url("{chevron_down}"); width: 10px; height: 7px; }
QTableWidget { background: {panel}; alternate-background-color: {raised}; border: 1px solid {line}; gridline-color: {line}; border-radius: 9px; selection-background-color: {accent}; selection-color: {ink}; }
QTableWidget::item { padding: 9px; border: none; }
QTableWidget::item:selected { background: {accent}; color: {ink}; }
QHeaderView::section { background: {raised}; color: {muted}; border: none; padding: 12px; text-align: left; font-size: 12px; }
QScrollArea { border: none; }
QScrollBar:vertical { background: transparent; width: 9px; }
QScrollBar::handle:vertical { background: {line}; border-radius: 4px; min-height: 30px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QTabWidget::pane { border: 1px solid {line}; border-radius: 8px; }
QTabBar::tab { padding: 12px 20px; background: {panel}; color: {muted}; }
QTabBar::tab:selected { color: {accent}; border-bottom: 2px solid {accent}; }
QCheckBox { spacing: 10px; background: transparent; padding: 6px; }
QCheckBox::indicator { width: 18px; height: 18px; border: 1px solid {muted}; border-radius: 4px; }
QCheckBox::indicator:checked { background: {accent}; }
QProgressBar { border: 1px solid {line}; border-radius: 5px; text-align: center; height: 14px; }
QProgressBar::chunk { background: {accent}; border-radius: 4px; }
QToolTip { background: {panel}; color: {text}; border: 1px solid {line}; padding: 6px; }
QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled { color: {muted}; background: {bg}; }
QPushButton:focus, QPushButton#primary:focus { border: 2px solid {text}; padding: 9px 16px; }
QFrame#sidebar QPushButton:focus { border: 2px solid {text}; padding: 11px 16px; }
QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus, QPlainTextEdit:focus, QTextBrowser:focus { border: 2px solid {accent}; padding: 8px; }
QSpinBox:focus, QDoubleSpinBox:focus { padding-right: 31px; }
QTableWidget:focus { border: 1px solid {accent}; }
QCheckBox:focus { border: 1px solid {text}; border-radius: 4px; padding: 5px; }
QProgressBar[filled="true"] { color: {ink}; }
QMenuBar { background: transparent; }
QMenuBar::item { background: transparent; color: {muted}; padding: 6px 12px; border-radius: 6px; }
QMenuBar::item:selected, QMenu::item:selected { background: {accent}; color: {ink}; }
QMenu { background: {panel}; border: 1px solid {line}; padding: 4px; }
QMenu::item { padding: 7px 28px 7px 22px; }
QMenu::item:disabled { color: {muted}; }
QMenu::separator { height: 1px; background: {line}; margin: 4px 8px; }
)";

QString chevron(const char* file) {
    return QString::fromStdString(resource_path(std::string("assets/") + file).generic_string());
}

}  // namespace

QString stylesheet(std::string_view theme) {
    const Palette& colors = palette_for(theme);
    const bool dawn = theme == DEFAULT_THEME;
    QString sheet = QString::fromUtf8(kSheet);
    const std::pair<const char*, QString> roles[] = {
        {"{bg}", colors.bg},
        {"{panel}", colors.panel},
        {"{raised}", colors.raised},
        {"{line}", colors.line},
        {"{text}", colors.text},
        {"{muted}", colors.muted},
        {"{accent}", colors.accent},
        {"{ink}", colors.ink},
        {"{danger}", colors.danger},
        {"{chevron_down}", chevron(dawn ? "chevron-dawn.svg" : "chevron.svg")},
        {"{chevron_up}", chevron(dawn ? "chevron-up-dawn.svg" : "chevron-up.svg")},
    };
    for (const auto& [token, value] : roles) sheet.replace(QLatin1String(token), value);
    return sheet;
}

const Palette& paint_palette(const QWidget* widget) {
    for (const QWidget* current = widget; current; current = current->parentWidget()) {
        const QVariant theme = current->property(THEME_PROPERTY);
        if (!theme.isValid()) continue;
        const auto it = PALETTES.find(theme.toString().toStdString());
        if (it != PALETTES.end()) return it->second;
    }
    return palette_for(DEFAULT_THEME);
}

void color_titlebar([[maybe_unused]] QWidget* window, [[maybe_unused]] const Palette& colors) {
#ifdef Q_OS_WIN
    // DwmSetWindowAttribute is looked up at run time: older Windows versions lack these
    // attributes and keep their native caption, so every failure is ignored.
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    if (!dwm) return;
    const auto set_attribute = reinterpret_cast<SetAttribute>(GetProcAddress(dwm, "DwmSetWindowAttribute"));
    if (set_attribute) {
        const auto colorref = [](const char* hex) {
            const QColor color(QString::fromLatin1(hex));
            return static_cast<DWORD>(color.red() | (color.green() << 8) | (color.blue() << 16));
        };
        const HWND handle = reinterpret_cast<HWND>(window->winId());
        const std::pair<DWORD, const char*> attributes[] = {{35, colors.bg}, {36, colors.text}, {34, colors.line}};
        for (const auto& [attribute, hex] : attributes) {
            const DWORD value = colorref(hex);
            set_attribute(handle, attribute, &value, sizeof(value));
        }
    }
    FreeLibrary(dwm);
#endif
}

std::string effective_theme(std::string_view name) {
    if (name != SYSTEM_THEME) return std::string(name);
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? "Dark" : "Light";
}

}  // namespace tavrin::ui

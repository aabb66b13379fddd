#pragma once

#include <QString>

class QFrame;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tavrin::ui {

// Gives a page its layout (margins 0, 8, 0, 0; spacing 20) with a "title" and a wrapped
// "subtitle"; page builders add their widgets below.
QVBoxLayout* page_layout(QWidget* page, const QString& title, const QString& subtitle);

// The resizable scroll area a page is shown in. It takes no keyboard focus itself: focus
// moves through the page's controls and the area scrolls to the focused one.
QScrollArea* scrolled_page(QWidget* page);

// A card saying which controls of a page come with the research tools, so the page never
// pretends to offer what is not built.
QFrame* research_tools_card(const QString& body);

}  // namespace tavrin::ui

/*
 * Builds the styled labels, buttons, cards and tables that pages are put together from, and fits
 * dialogs to the screen. The object names set here are what the style sheet's selectors match, so
 * renaming one drops its look. Builders return widgets without a parent, and the caller has to
 * place them in a layout or give them an owner.
 */
#include "ui/widgets.hpp"

#include "ui/plain_text.hpp"

#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>

namespace tavrin::ui {

QLabel* label(const QString& text, const QString& role, bool wrap) {
    auto* widget = new QLabel(text);
    widget->setTextFormat(Qt::PlainText);
    if (!role.isEmpty()) widget->setObjectName(role);
    widget->setWordWrap(wrap);
    return widget;
}

// Qt reads a single "&" in a button caption as a shortcut mark, so "Save & close" becomes "Save &&
// close" and is drawn with one "&".
QString literal_caption(const QString& text) {
    QString caption = text;
    return caption.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QPushButton* button(const QString& text, std::function<void()> callback, bool primary) {
    auto* widget = new QPushButton(literal_caption(text));
    if (primary) widget->setObjectName("primary");
    widget->setCursor(Qt::PointingHandCursor);
    // The button is also the connection's context, so the stored callback goes away with it. An
    // empty callback gives a button that does nothing.
    QObject::connect(widget, &QPushButton::clicked, widget, [callback = std::move(callback)] {
        if (callback) callback();
    });
    return widget;
}

Card card(const QString& title, const QString& body) {
    auto* frame = new QFrame;
    frame->setObjectName("card");
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(14);
    if (!title.isEmpty()) layout->addWidget(label(title, "cardTitle"));
    if (!body.isEmpty()) layout->addWidget(label(body, "subtitle", true));
    return {frame, layout};
}

QTableWidget* table(const QStringList& headers) {
    auto* widget = new QTableWidget(0, static_cast<int>(headers.size()));
    widget->setHorizontalHeaderLabels(headers);
    widget->setSelectionBehavior(QAbstractItemView::SelectRows);
    widget->setSelectionMode(QAbstractItemView::SingleSelection);
    widget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    widget->verticalHeader()->setVisible(false);
    widget->verticalHeader()->setDefaultSectionSize(46);
    widget->setShowGrid(false);
    widget->setAlternatingRowColors(true);
    widget->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Style sheets cannot align header texts; the sheet's left alignment is set here.
    widget->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return widget;
}

void fill_table(QTableWidget* table, const std::vector<std::vector<Json>>& rows) {
    table->clearContents();
    table->setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const auto& cells = rows[static_cast<std::size_t>(row)];
        // Cells beyond the last column are dropped, and a short row leaves its remaining cells
        // empty. The table takes ownership of each item.
        for (int column = 0; column < static_cast<int>(cells.size()) && column < table->columnCount(); ++column) {
            table->setItem(row, column, new QTableWidgetItem(plain_qtext(cells[static_cast<std::size_t>(column)])));
        }
    }
}

void resize_to_fit(QWidget* dialog, QSize preferred) {
    const QWidget* anchor = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    const QScreen* screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
    // Room for the window frame that the desktop adds around the dialog.
    constexpr int kFrameAllowance = 48;
    // An available area of 1280 x 720 leaves 1232 x 672, so a preferred 1300 x 600 becomes 1232 x
    // 600. Without a screen the preferred size is used as it is.
    if (screen) preferred = preferred.boundedTo(screen->availableSize() - QSize(kFrameAllowance, kFrameAllowance));
    dialog->resize(preferred);
}

// The result is escaped rich text, so a widget set to plain text would show its tags.
QString plain_tooltip(const QString& text) { return Qt::convertFromPlainText(text, Qt::WhiteSpacePre); }

}  // namespace tavrin::ui

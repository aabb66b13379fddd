#include "ui/pages/atlas_page.hpp"

#include "config/brand.hpp"
#include "core/text.hpp"
#include "semantics/vocabulary.hpp"
#include "ui/charts/semantic_map.hpp"
#include "ui/message_box.hpp"
#include "ui/page.hpp"
#include "ui/plain_text.hpp"
#include "ui/widgets.hpp"

#include <QCompleter>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSizePolicy>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace {

constexpr std::size_t kListedNeighbours = 15;
constexpr int kNeighbourRowHeight = 28;

QString senses_text(const Json& record) {
    const auto senses = record.find("senses");
    QStringList lines;
    if (senses != record.end() && senses->is_array()) {
        for (const Json& sense : *senses) {
            const auto definition = sense.is_object() ? sense.find("definition") : sense.end();
            if (definition == sense.end()) continue;
            lines << QString("%1. %2").arg(lines.size() + 1).arg(plain_qtext(*definition));
        }
    }
    return lines.isEmpty() ? "Dictionary sense details are unavailable in this pack." : lines.join("\n");
}

}  // namespace

AtlasPage::AtlasPage(std::shared_ptr<const Vocabulary> vocabulary, const QString& subtitle, QWidget* parent)
    : QWidget(parent), vocabulary_(std::move(vocabulary)) {
    QVBoxLayout* layout = page_layout(this, "Vocabulary & semantic space", subtitle);
    auto* search_row = new QHBoxLayout;
    search_ = new QLineEdit;
    search_->setPlaceholderText("Inspect a vocabulary word, for example tiger");
    search_->setAccessibleName("Vocabulary word");
    connect(search_, &QLineEdit::returnPressed, this, [this] { find_neighbors(); });
    search_row->addWidget(search_, 1);
    search_row->addWidget(button("Find neighbors", [this] { find_neighbors(); }));
    layout->addLayout(search_row);

    // The neighbours and senses beside the map: all fifteen rows fit in compact rows at the
    // default size, and the table scrolls only on smaller windows.
    auto* columns = new QHBoxLayout;
    columns->setSpacing(18);
    auto* listing = new QVBoxLayout;
    neighbors_ = table({"Word", "Cosine similarity", "Length"});
    neighbors_->verticalHeader()->setDefaultSectionSize(kNeighbourRowHeight);
    // Compact rows need less padding than the theme's; colours still come from the window's sheet.
    neighbors_->setStyleSheet("QTableWidget::item { padding: 2px 9px; }");
    neighbors_->setMinimumHeight(160);
    neighbors_->setAccessibleName("Nearest neighbours");
    neighbors_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    listing->addWidget(neighbors_, 1);
    meanings_ = label("Search a word to inspect its retained dictionary senses.", "subtitle", true);
    listing->addWidget(meanings_);
    columns->addLayout(listing, 2);
    map_ = new SemanticMap(vocabulary_);
    columns->addWidget(map_, 3);
    layout->addLayout(columns, 1);
    layout->addWidget(label("Drag to rotate · Scroll to zoom · Hover to inspect. The 3D projection is an inspection "
                            "view; inference uses the complete neural and lexical vectors. Distances in this "
                            "projection lose information.",
                            "subtitle", true));
}

void AtlasPage::showEvent(QShowEvent* event) {
    // The completer over every word is built when the page is first shown, not at start-up.
    if (!search_->completer()) {
        QStringList words;
        words.reserve(static_cast<qsizetype>(vocabulary_->size()));
        for (const std::string& word : vocabulary_->words()) words << QString::fromStdString(word);
        auto* completer = new QCompleter(words, search_);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        search_->setCompleter(completer);
    }
    QWidget::showEvent(event);
}

void AtlasPage::find_neighbors() {
    const std::string word = normalize_word(search_->text().toStdString());
    const auto found = vocabulary_->index().find(word);
    if (found == vocabulary_->index().end()) {
        show_warning(this, BRAND.name, "That word is not in the bundled vocabulary.");
        return;
    }
    std::vector<std::vector<Json>> rows;
    const auto& lengths = vocabulary_->lengths();
    for (const ScoredWord& neighbour : vocabulary_->neighbors(word, kListedNeighbours)) {
        const std::size_t index = vocabulary_->index().at(neighbour.word);
        rows.push_back({neighbour.word, fixed_text(neighbour.score, 3), lengths[index]});
    }
    fill_table(neighbors_, rows);
    meanings_->setText(senses_text(vocabulary_->records()[found->second]));
    map_->focus_word(QString::fromStdString(word));
}

}  // namespace tavrin::ui

#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QTableWidget;

namespace tavrin {
class Vocabulary;
}

namespace tavrin::ui {

class SemanticMap;

// Page 6: look a vocabulary word up, see its nearest neighbours and senses, and explore the 3-D
// map of the whole vocabulary.
class AtlasPage : public QWidget {
    Q_OBJECT
public:
    // `subtitle` names the word count, semantic dimensions and vocabulary version.
    AtlasPage(std::shared_ptr<const Vocabulary> vocabulary, const QString& subtitle, QWidget* parent = nullptr);

    // The "Find neighbors" button: the search field's word, its neighbours, senses and mark.
    void find_neighbors();

    QLineEdit* word_search() const { return search_; }
    QTableWidget* neighbors() const { return neighbors_; }
    QLabel* word_meanings() const { return meanings_; }
    SemanticMap* map() const { return map_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<const Vocabulary> vocabulary_;
    QLineEdit* search_;
    QTableWidget* neighbors_;
    QLabel* meanings_;
    SemanticMap* map_;
};

}  // namespace tavrin::ui

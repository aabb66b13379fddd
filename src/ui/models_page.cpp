#include "ui/models_page.hpp"

#include "ui/page.hpp"

#include <QFrame>
#include <QVBoxLayout>

namespace tavrin::ui {

ModelsPage::ModelsPage(QWidget* parent) : QWidget(parent) {
    QVBoxLayout* layout = page_layout(this, "Models & training",
                                      "Fit response models on camera calibration data. Model selection, probability "
                                      "calibration and final testing use separate sessions.");
    layout->addWidget(
        research_tools_card("Listing, training and validating personal response models are added with the research "
                            "tools. The default field search needs no personal model."));
    layout->addStretch(1);
}

}  // namespace tavrin::ui

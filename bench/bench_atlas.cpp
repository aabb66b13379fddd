// The semantic map on the shipped 20,000-word pack: one drag step (mouse move plus repaint of the
// thinned cloud), one settled frame (all points re-rendered) and one hover look-up.
#include "semantics/vocabulary.hpp"
#include "support/timing_summary.hpp"
#include "ui/charts/semantic_map.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tavrin;
using namespace tavrin::bench;

namespace {

constexpr int kSamples = 60;

void send_mouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const std::shared_ptr<const Vocabulary> vocabulary = Vocabulary::load();
    // The map's size on the atlas page of a 1440 x 900 window.
    ui::SemanticMap map(vocabulary);
    map.resize(1130, 360);
    map.show();
    for (int i = 0; i < 200 && !(map.windowHandle() && map.windowHandle()->isExposed()); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    map.repaint();  // the first paint builds the normalised coordinates
    std::printf("words: %zu\n", vocabulary->size());

    std::vector<double> drag, settle, hover;
    QPointF at(300, 180);
    send_mouse(map, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    for (int i = 0; i < kSamples; ++i) {
        const auto start = std::chrono::steady_clock::now();
        at += QPointF(3, 1);
        send_mouse(map, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        map.repaint();
        drag.push_back(elapsed_ms(start));
    }
    send_mouse(map, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    if (map.cloud_stride() != 5) std::fprintf(stderr, "warning: the drag frames were not thinned\n");
    while (map.interacting()) QApplication::processEvents(QEventLoop::AllEvents, 10);  // the settle timer

    for (int i = 0; i < kSamples; ++i) {
        ui::MapView view = map.view();
        view.yaw += 0.01;
        const auto start = std::chrono::steady_clock::now();
        map.set_view(view);  // not interacting: every word is drawn
        map.repaint();
        settle.push_back(elapsed_ms(start));
    }
    if (map.cloud_stride() != 1) std::fprintf(stderr, "warning: the settled frames were thinned\n");

    for (int i = 0; i < kSamples; ++i) {
        const QPointF pointer(40 + 17 * i % 1000, 30 + 5 * i % 300);
        const auto start = std::chrono::steady_clock::now();
        send_mouse(map, QEvent::MouseMove, pointer, Qt::NoButton, Qt::NoButton);
        hover.push_back(elapsed_ms(start));
    }

    print_timing("atlas_frame_ms", summarise(drag));
    print_timing("atlas_settle_frame_ms", summarise(settle));
    print_timing("atlas_hover_ms", summarise(hover));
    print_cores();
    return 0;
}

// Test entry for suites with Qt widgets or queued signals: one QApplication for the whole run,
// offscreen unless the test names a platform (the Xvfb tests set xcb), and any "Cannot queue
// arguments" warning fails the running test, since it means a signal never arrived.
#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

QtMessageHandler previous_handler = nullptr;

void fail_on_unqueueable(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("Cannot queue arguments"))) {
        ADD_FAILURE() << "Qt could not deliver a queued signal: " << message.toStdString();
    }
    if (previous_handler) previous_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    previous_handler = qInstallMessageHandler(fail_on_unqueueable);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

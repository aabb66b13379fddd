/*
 * Runs one work function on a separate thread and reports its outcome as a signal. An exception is
 * caught, logged and sent as a failure, because one that left run() would end the whole process.
 */
#include "ui/session/job.hpp"

#include "config/log.hpp"

namespace tavrin::ui {

Job::Job(Work work, QObject* parent) : QThread(parent), work_(std::move(work)) { register_session_meta_types(); }

void Job::run() {
    Json result;
    try {
        result = work_([this](const QString& text) { emit progress(text); });
    } catch (const std::exception& error) {
        Logger().exception("Background job failed", error);
        emit failed(QString::fromStdString(error.what()));
        return;
    } catch (...) {
        Logger().error("Background job failed");
        emit failed("The background job failed with an unknown error.");
        return;
    }
    emit completed(result);
}

}  // namespace tavrin::ui

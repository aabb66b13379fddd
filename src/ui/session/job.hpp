#pragma once

#include "core/json.hpp"
#include "experiments/session_meta_types.hpp"

#include <QString>
#include <QThread>

#include <functional>

namespace tavrin::ui {

// One background computation (model training, validation) on its own thread. The work gets a
// progress callback; exactly one of `completed` and `failed` follows, delivered to GUI-thread
// slots by queued connection.
class Job : public QThread {
    Q_OBJECT
public:
    using Progress = std::function<void(const QString&)>;
    using Work = std::function<Json(const Progress&)>;

    Job(Work work, QObject* parent);

signals:
    void progress(QString text);
    void completed(tavrin::Json result);
    void failed(QString message);

protected:
    void run() override;

private:
    Work work_;
};

}  // namespace tavrin::ui

/*
 * Runs Job on its own and then under MainWindow, checking how background work reports back and
 * what the window refuses meanwhile. Spies are attached between construction and start(), so no
 * signal can be missed before anyone listens. The second test keeps a job busy with an atomic flag
 * until the refusals have been checked, then lets it finish and closes the window.
 */
#include "ui/session/job.hpp"
#include "ui_support.hpp"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

TEST(JobTest, ReportsProgressThenExactlyOneOutcome) {
    QObject owner;
    auto* job = new Job(
        [](const Job::Progress& progress) {
            progress("Evaluating trial partitions");
            return Json{{"status", "complete"}};
        },
        &owner);
    QSignalSpy progress(job, &Job::progress);
    QSignalSpy completed(job, &Job::completed);
    QSignalSpy failed(job, &Job::failed);
    job->start();
    // The job may finish before the wait begins; a spy's wait only counts later signals.
    ASSERT_TRUE(completed.count() > 0 || completed.wait(10000));
    EXPECT_EQ(progress.count(), 1);
    EXPECT_EQ(progress.at(0).at(0).toString(), "Evaluating trial partitions");
    EXPECT_EQ(completed.at(0).at(0).value<Json>(), Json({{"status", "complete"}}));
    EXPECT_EQ(failed.count(), 0);

    // The lambda has to name Json as its return type, since a body that only throws would be
    // deduced to return void.
    auto* failing = new Job([](const Job::Progress&) -> Json { throw std::runtime_error("Too few sessions"); }, &owner);
    QSignalSpy failure(failing, &Job::failed);
    QSignalSpy success(failing, &Job::completed);
    failing->start();
    ASSERT_TRUE(failure.count() > 0 || failure.wait(10000));
    EXPECT_EQ(failure.at(0).at(0).toString(), "Too few sessions");
    // A completed signal could still be queued when failed arrives. Waiting for the job and then
    // processing events gives it the chance to show up before the count is checked.
    failing->wait();
    QApplication::processEvents();
    EXPECT_EQ(success.count(), 0);
}

TEST(JobTest, ClosingIsRefusedWhileAJobRunsAndOneJobRunsAtATime) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Atomic because the test thread sets it while the job's thread polls it.
    std::atomic<bool> release{false};
    auto* training = new Job(
        [&release](const Job::Progress&) {
            while (!release) QThread::msleep(5);
            return Json::object();
        },
        nullptr);
    ASSERT_TRUE(window.start_job(training));
    EXPECT_TRUE(window.job_running());
    EXPECT_FALSE(window.start_job(new Job([](const Job::Progress&) { return Json::object(); }, nullptr)));

    auto seen = std::make_shared<SeenMessage>();
    // Set up before close(), because the message appears during that call and seen is read right
    // after it.
    expect_message(seen);
    EXPECT_FALSE(window.close());
    EXPECT_EQ(seen->text, "Model training is still running. Please wait for completion before closing.");
    EXPECT_TRUE(window.isVisible());

    // Must come before wait(): the job loops until the flag is set, so waiting first would never
    // return.
    release = true;
    training->wait();
    EXPECT_FALSE(window.job_running());
    EXPECT_TRUE(window.close());
}

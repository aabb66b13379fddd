// The command-line exports on a stored 160-probe camera session, run as the real executable
// without a display: the trial table read back by Python's csv module and pandas, the XDF file by
// libxdf, and an existing output file left as it was.
#include "core/files.hpp"
#include "support/stored_sessions.hpp"
#include "support/tavrin_process.hpp"
#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"

#include <xdf.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

using namespace tavrin;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

QStringList arguments_of(std::initializer_list<std::string> parts) {
    QStringList list;
    for (const auto& part : parts) list << QString::fromStdString(part);
    return list;
}

TEST(ExportCommands, ACameraSessionLeavesAsTrialTableAndXdfWithoutADisplay) {
    TempDir dir;
    const fs::path data = dir / "data";
    fixtures::CameraSession camera;
    {
        ResearchStore store(data);
        camera = fixtures::camera_session(store, store.create_participant());
    }
    tavrin::testing::TavrinProcess headless;
    headless.display = tavrin::testing::Display::None;
    headless.home = dir.path();
    const int presented = camera.trials + camera.rejected;

    const fs::path table = dir / "trials.csv";
    const tavrin::testing::TavrinExit trials = tavrin::testing::run_tavrin(arguments_of({"--data-dir", data.string(), "--export-trials", table.string(),
                                                       "--session", camera.id}),
                                         headless);
    ASSERT_EQ(trials.status, 0) << trials.err;
    EXPECT_THAT(trials.out, HasSubstr("Wrote " + std::to_string(presented) + " trials of 1 session"));
    EXPECT_TRUE(fs::exists(dir / "trials.codebook.json"));
    // The reader also fails on any cell above the 32,767 characters a spreadsheet cell holds.
    const std::string command = "/usr/bin/python3 " TAVRIN_SOURCE_ROOT "/tests/research/read_trial_table.py '" +
                                table.string() + "' " + std::to_string(presented) + " 1 2>&1";
    const auto read_back = tavrin::testing::run_shell(command);
    EXPECT_EQ(read_back.status, 0) << read_back.output;

    const std::string before = read_file(table);
    const tavrin::testing::TavrinExit again = tavrin::testing::run_tavrin(arguments_of({"--data-dir", data.string(), "--export-trials", table.string(), "--all"}),
                                        headless);
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.err, HasSubstr("already exists"));
    EXPECT_EQ(read_file(table), before);

    const fs::path recording = dir / "session.xdf";
    const tavrin::testing::TavrinExit xdf_run = tavrin::testing::run_tavrin(arguments_of({"--data-dir", data.string(), "--export-xdf", recording.string(),
                                                        "--session", camera.id}),
                                          headless);
    ASSERT_EQ(xdf_run.status, 0) << xdf_run.err;
    Xdf xdf;
    ASSERT_EQ(xdf.load_xdf(recording.string()), 0);
    std::map<std::string, std::size_t> samples;
    for (std::size_t i = 0; i < xdf.streams.size(); ++i) {
        const auto& stream = xdf.streams[i];
        // libxdf keeps the text samples of a marker stream in its event map.
        samples[stream.info.name] = stream.time_stamps.size();
        for (const auto& [event, owner] : xdf.eventMap) samples[stream.info.name] += owner == static_cast<int>(i);
    }
    EXPECT_EQ(samples["Tavrin facial features"], camera.samples);
    EXPECT_EQ(samples["Tavrin video frames"], camera.frames);
    EXPECT_EQ(samples["Tavrin response nuisance"], static_cast<std::size_t>(presented));
    EXPECT_GE(samples["Tavrin markers"], static_cast<std::size_t>(presented));
}

}  // namespace

// The XDF export, loaded with Debian's libxdf (a reader that is not ours).
#include "contracts/feature_layout.hpp"
#include "core/error.hpp"
#include "research/session_xdf.hpp"
#include "research/xdf_writer.hpp"
#include "signals/channel_groups.hpp"
#include "support/stored_sessions.hpp"
#include "support/temp_dir.hpp"

#include <xdf.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace tavrin;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// The result points into xdf.streams and is valid only while that Xdf lives and is not loaded
// again. A missing name gives a null pointer, which callers assert on before use.
const Xdf::Stream* stream_named(const Xdf& xdf, const std::string& name) {
    for (const auto& stream : xdf.streams) {
        if (stream.info.name == name) return &stream;
    }
    return nullptr;
}

// The marker texts of one stream, in file order, with their times.
std::vector<std::pair<std::string, double>> markers_of(const Xdf& xdf, const Xdf::Stream& stream) {
    // libxdf keeps the string events of all streams in one list, each tagged with its stream's
    // index. The index is found by pointer distance, so the argument must be an element of
    // xdf.streams and not a copy.
    const int index = static_cast<int>(&stream - xdf.streams.data());
    std::vector<std::pair<std::string, double>> markers;
    for (const auto& [event, owner] : xdf.eventMap) {
        if (owner == index) markers.push_back(event);
    }
    return markers;
}

// Each test builds its own store, unlike the trial table tests, so a session can be deleted here
// without harm to others.
class XdfExportTest : public ::testing::Test {
protected:
    TempDir dir;
    ResearchStore store{dir / "data"};
    std::string participant = store.create_participant();
};

TEST_F(XdfExportTest, CameraSessionLoadsWithLibxdfSampleForSample) {
    const fixtures::CameraSession camera = fixtures::camera_session(store, participant);
    const fs::path file = dir / "session.xdf";
    const SessionXdfExport written = export_session_xdf(store, camera.id, file);
    // The note is for exports that lack something; a session with samples leaves it empty.
    EXPECT_TRUE(written.note.empty());

    Xdf xdf;
    ASSERT_EQ(xdf.load_xdf(file.string()), 0);
    ASSERT_EQ(xdf.streams.size(), 4u);

    const Xdf::Stream* features = stream_named(xdf, "Tavrin facial features");
    ASSERT_NE(features, nullptr);
    EXPECT_EQ(features->info.type, "FacialFeatures");
    EXPECT_EQ(features->info.channel_format, "float32");
    // The nominal rate is a rounded description. The stamps below are 33,333,333 ns apart and are
    // written one by one, not derived from this rate.
    EXPECT_DOUBLE_EQ(features->info.nominal_srate, 30.0);
    ASSERT_EQ(features->info.channel_count, static_cast<int>(FEATURE_NAMES.size()));
    ASSERT_EQ(features->info.channels.size(), FEATURE_NAMES.size());
    for (std::size_t c = 0; c < FEATURE_NAMES.size(); ++c) {
        EXPECT_EQ(features->info.channels[c].at("label"), FEATURE_NAMES[c]);
        EXPECT_FALSE(features->info.channels[c].at("unit").empty()) << FEATURE_NAMES[c];
    }
    EXPECT_EQ(features->info.channels[0].at("type"), "Eyelid");
    EXPECT_EQ(features->info.channels[23].at("unit"), "degrees");
    ASSERT_EQ(features->time_stamps.size(), camera.samples);
    ASSERT_EQ(features->time_series.size(), FEATURE_NAMES.size());
    ASSERT_EQ(features->time_series[0].size(), camera.samples);
    for (std::size_t i = 0; i < camera.samples; ++i) {
        // The sum is made in 64-bit integers and turned into seconds last, so no nanoseconds are
        // lost before the division. The tolerance of one microsecond leaves room for the rounding
        // of a double.
        const double stored_s = static_cast<double>(fixtures::kStartNs + static_cast<std::int64_t>(i) * 33'333'333 + 17) / 1e9;
        ASSERT_NEAR(features->time_stamps[i], stored_s, 1e-6) << i;
    }
    // Series are indexed by channel first and sample second. The value carries both numbers, 42
    // and 7, so swapped indices or shifted samples would show.
    EXPECT_FLOAT_EQ(features->time_series[7][42], 42.007f);
    // A missing value has to stay NaN; a zero or a skipped sample would pass for a measurement or
    // shift the rows after it.
    EXPECT_TRUE(std::isnan(features->time_series[5][1]));
    // A reader may add the clock offset to the stamps, so it must be zero or absent for the stored
    // times to survive.
    EXPECT_DOUBLE_EQ(features->info.clock_offsets.empty() ? 0.0 : features->info.clock_offsets[0].second, 0.0);

    const Xdf::Stream* nuisance = stream_named(xdf, "Tavrin response nuisance");
    ASSERT_NE(nuisance, nullptr);
    ASSERT_EQ(nuisance->info.channels.size(), NUISANCE_NAMES.size());
    EXPECT_EQ(nuisance->info.channels[0].at("label"), "illumination_0");
    // This stream has one sample per attempt, rejected ones included, stamped with the probe
    // onset: the same 2.000000789 s after the start that the trial table holds.
    EXPECT_EQ(nuisance->time_stamps.size(), static_cast<std::size_t>(camera.trials + camera.rejected));
    EXPECT_NEAR(nuisance->time_stamps[0], static_cast<double>(fixtures::kStartNs + 2'000'000'789) / 1e9, 1e-6);

    const Xdf::Stream* frames = stream_named(xdf, "Tavrin video frames");
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(frames->time_stamps.size(), camera.frames);
    EXPECT_EQ(frames->info.channels[0].at("label"), "video_index");
    EXPECT_FLOAT_EQ(frames->time_series[0][10], 10.0f);
    EXPECT_FLOAT_EQ(frames->time_series[1][10], 13.0f);
    // A frame is stamped 5 ms before the feature sample of the same index, so the two streams must
    // keep separate times.
    EXPECT_NEAR(frames->time_stamps[10], static_cast<double>(fixtures::kStartNs + 10 * 33'333'333 + 17 - 5'000'000) / 1e9, 1e-6);

    const Xdf::Stream* marker_stream = stream_named(xdf, "Tavrin markers");
    ASSERT_NE(marker_stream, nullptr);
    EXPECT_EQ(marker_stream->info.type, "Markers");
    EXPECT_EQ(marker_stream->info.channel_format, "string");
    const auto markers = markers_of(xdf, *marker_stream);
    ASSERT_EQ(markers.size(), written.markers);
    // Equal times are allowed, but no marker may be earlier than the one before it, although the
    // markers come from different kinds of events.
    for (std::size_t i = 1; i < markers.size(); ++i) ASSERT_LE(markers[i - 1].second, markers[i].second) << i;
    std::size_t probes = 0, excluded = 0, phases = 0, pauses = 0;
    for (const auto& [text, time] : markers) {
        const Json marker = Json::parse(text);
        // Each comparison adds 0 or 1, so one pass over the markers fills all four counts.
        probes += marker["event"] == "probe";
        excluded += marker["event"] == "response_excluded";
        phases += marker["event"] == "phase_onset";
        pauses += marker["event"] == "pause";
    }
    EXPECT_EQ(probes, static_cast<std::size_t>(camera.trials + camera.rejected));
    EXPECT_EQ(excluded, static_cast<std::size_t>(camera.rejected) + 1);  // the rejected attempts and trial 17
    // A rejected attempt runs through its six phases too, so the factor applies to all probes: 164
    // attempts give 984 onsets.
    EXPECT_EQ(phases, 6 * probes);
    EXPECT_EQ(pauses, static_cast<std::size_t>(camera.rejected));
    EXPECT_EQ(Json::parse(markers.back().first)["event"], "reveal");
    EXPECT_EQ(Json::parse(markers.back().first)["target"], "river");
    // The commit must come directly before the reveal, which shows that the answer was fixed
    // before the target was known.
    EXPECT_EQ(Json::parse(markers[markers.size() - 2].first)["event"], "commit");
}

TEST_F(XdfExportTest, SessionWithoutSamplesHoldsMarkersOnlyAndSaysSo) {
    const std::string id = fixtures::simulated_session(store, participant);
    const SessionXdfExport written = export_session_xdf(store, id, dir / "simulated.xdf");
    EXPECT_THAT(written.note, HasSubstr("markers only"));
    Xdf xdf;
    ASSERT_EQ(xdf.load_xdf((dir / "simulated.xdf").string()), 0);
    ASSERT_EQ(xdf.streams.size(), 1u);
    // With no samples the three sample streams are left out altogether instead of being written
    // empty.
    EXPECT_EQ(xdf.streams[0].info.name, "Tavrin markers");
    EXPECT_EQ(markers_of(xdf, xdf.streams[0]).size(), written.markers);
}

TEST_F(XdfExportTest, BadTargetsAndDeletedSessionsLeaveNoFile) {
    const std::string id = fixtures::simulated_session(store, participant);
    // The session still exists for the two bad targets, so they alone can cause the error. It is
    // deleted afterwards to test the opposite case with a good path.
    EXPECT_THROW(export_session_xdf(store, id, dir.path()), Error);
    EXPECT_THROW(export_session_xdf(store, id, "/proc/tavrin.xdf"), Error);
    store.delete_session(id);
    EXPECT_THROW(export_session_xdf(store, id, dir / "gone.xdf"), Error);
    EXPECT_FALSE(fs::exists(dir / "gone.xdf"));
    std::size_t leftovers = 0;
    // Hidden names count as leftovers. Only the top level of the folder is searched, where the
    // failed export would have put its file; the store's own files lie deeper.
    for (const auto& entry : fs::directory_iterator(dir.path())) leftovers += entry.path().filename().string()[0] == '.';
    EXPECT_EQ(leftovers, 0u) << "no temporary file stays behind";
}

TEST(XdfWriter, RefusesSamplesThatDoNotFitTheStream) {
    XdfWriter writer;
    const auto id = writer.add_stream(XdfStreamInfo{"s", "T", "float32", 0.0, "src", "sid", {{"a", "", ""}, {"b", "", ""}}});
    const std::vector<double> times = {1.0};
    const std::vector<float> one = {1.0f};
    // The stream has two channels, so one time stamp needs two values and a single float is too
    // few.
    EXPECT_THROW(writer.add_float_samples(id, times, one), InvalidArgument);
    const std::vector<double> doubles = {1.0, 2.0};
    // The count is right this time, but the stream was declared as float32 and refuses doubles.
    EXPECT_THROW(writer.add_double_samples(id, times, doubles), InvalidArgument);
    // The ampersand has to be replaced once only; escaping it after the others would turn &lt;
    // into &amp;lt;.
    EXPECT_EQ(xml_escape("<a & \"b\">"), "&lt;a &amp; &quot;b&quot;&gt;");
}

}  // namespace

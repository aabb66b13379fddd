/*
 * Checks how feature samples are buffered during a session and written as numbered archives of up
 * to 300 rows. Samples count only between record_into and stop_recording; add writes a chunk when
 * it is full, and flush writes what is left. The archives are read back with NumPy and with the
 * project's own reader, so types and shapes are checked from both sides.
 */
#include "contracts/feature_layout.hpp"
#include "core/json.hpp"
#include "core/npz.hpp"
#include "support/temp_dir.hpp"
#include "ui/session/session_samples.hpp"
#include "ui_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;
namespace fs = std::filesystem;

namespace {

// Every field follows from the index, so a row read back shows which sample it was. Value 3 is NaN
// to prove that gaps survive storage, and odd indexes carry two flags while even ones carry none.
FeatureSample sample(std::int64_t index) {
    FeatureSample made;
    made.capture_ns = 1'000'000'000 + index * 33'000'000;
    made.processed_ns = made.capture_ns + 8'000'000;
    made.values.assign(FEATURE_COUNT, static_cast<float>(index));
    made.values[3] = std::numeric_limits<float>::quiet_NaN();
    made.quality = 0.5 + 0.001 * static_cast<double>(index % 100);
    if (index % 2) made.flags = {"face_lost", "low_light"};
    return made;
}

}  // namespace

TEST(SessionSamplesTest, SixHundredFiftySamplesMakeThreeChunksThatNumpyReads) {
    TempDir dir;
    SessionSamples samples;
    samples.add(sample(0));  // no session is recorded yet: not kept
    samples.record_into("s1", dir.path());
    // 650 = 300 + 300 + 50: two chunks are written on the way, and the last 50 samples wait for
    // flush.
    for (int i = 0; i < 650; ++i) samples.add(sample(i));
    EXPECT_TRUE(fs::exists(dir / "signals_00000.npz"));
    EXPECT_TRUE(fs::exists(dir / "signals_00001.npz"));
    EXPECT_FALSE(fs::exists(dir / "signals_00002.npz"));
    samples.stop_recording();
    // Had this been kept, the last chunk would have 51 rows.
    samples.add(sample(999));  // after the session: not kept
    samples.flush();
    ASSERT_TRUE(fs::exists(dir / "signals_00002.npz"));
    samples.flush();  // nothing buffered: nothing written
    EXPECT_FALSE(fs::exists(dir / "signals_00003.npz"));

    const std::size_t expected_rows[] = {300, 300, 50};
    for (int chunk = 0; chunk < 3; ++chunk) {
        const std::optional<Json> view_or_none = numpy_view(dir / sample_chunk_name(chunk));
        // Without a usable NumPy there is no view, and the test fails with that reason.
        ASSERT_TRUE(view_or_none) << kNoNumpy;
        const Json& view = *view_or_none;
        const std::size_t rows = expected_rows[chunk];
        EXPECT_EQ(view["capture_ns"][0], "<i8");
        EXPECT_EQ(view["capture_ns"][1], Json::array({rows}));
        EXPECT_EQ(view["processed_ns"][0], "<i8");
        EXPECT_EQ(view["values"][0], "<f4");
        EXPECT_EQ(view["values"][1], Json::array({rows, FEATURE_COUNT}));
        EXPECT_EQ(view["quality"][0], "<f8");
        // The flags are joined with a semicolon: 9 + 1 + 9 = 19 characters, the width of the text
        // column.
        EXPECT_EQ(view["flags"][0], "<U19");
        EXPECT_EQ(view["flags"][2], Json::array({"", "face_lost;low_light"}));
        // Chunk 2 starts at sample 600, so no sample is lost or repeated between chunks.
        const std::int64_t first = 300 * chunk;
        EXPECT_EQ(view["capture_ns"][2][0], 1'000'000'000 + first * 33'000'000);
    }
    const NpzArchive last = read_npz(dir / "signals_00002.npz");
    const auto values = npz_member(last, "values").values<float>();
    EXPECT_EQ(values[0], 600.0f);
    EXPECT_TRUE(std::isnan(values[3]));
}

TEST(SessionSamplesTest, AFailedWriteLosesThatChunkOnlyAndANewSessionStartsAtZero) {
    TempDir dir;
    SessionSamples samples;
    samples.record_into("s1", dir / "missing");
    for (int i = 0; i < 299; ++i) samples.add(sample(i));
    // The 300th sample fills the chunk and triggers the write, which fails because the folder does
    // not exist.
    EXPECT_THROW(samples.add(sample(299)), std::exception);
    fs::create_directories(dir / "missing");
    for (int i = 0; i < 10; ++i) samples.add(sample(i));
    samples.flush();
    // 10 rows and not 310: the failed chunk was dropped from the buffer, and its number 0 was used
    // again.
    EXPECT_EQ(npz_member(read_npz(dir / "missing" / "signals_00000.npz"), "quality").element_count(), 10u);

    samples.record_into("s2", dir.path());
    samples.add(sample(1));
    samples.flush();
    EXPECT_TRUE(fs::exists(dir / "signals_00000.npz"));
    EXPECT_EQ(samples.recording_session(), "s2");
}

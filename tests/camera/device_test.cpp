// Device records: the Linux listing by V4L2 node, the Windows merge, kept records and resolving.
#include "camera/device_list.hpp"
#include "camera/video_inputs.hpp"
#include "core/error.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace tavrin {
namespace {

using ::testing::ElementsAre;

// Builds a record without alternates; tests that need some add them afterwards.
DeviceRecord record(int index, const std::string& name, const std::string& id, const std::string& backend) {
    return {index, name, id, backend, {}};
}

TEST(VideoInputs, IndexIsTheNodeNumberAndRecordsAreSortedByIt) {
    // Qt lists the second webcam first and leaves out the metadata nodes /dev/video1 and /dev/video3.
    const std::vector<DeviceRecord> records = device_records_from_video_inputs({
        {"USB Camera", "/dev/video2"},
        {"Integrated Camera", "/dev/video0"},
        {"Virtual Source", "pipewire:42"},
    });
    // The index comes from the path and not from the place in the list: the first entry gets 2.
    // The source without a video node drops out.
    EXPECT_THAT(records, ElementsAre(record(0, "Integrated Camera", "2f6465762f766964656f30", "AUTO"),
                                     record(2, "USB Camera", "2f6465762f766964656f32", "AUTO")));
}

TEST(VideoInputs, NodeIndexIsReadOnlyFromAVideoNode) {
    EXPECT_EQ(video_node_index("/dev/video0"), 0);
    EXPECT_EQ(video_node_index("/dev/video12"), 12);
    // Everything after the prefix must be digits, and there must be at least one. A lenient number
    // parser would accept -1 and the 1 of 1a.
    for (const char* path : {"/dev/video", "/dev/videoX", "/dev/video-1", "/dev/video1a", "/dev/media0", ""}) {
        EXPECT_EQ(video_node_index(path), std::nullopt) << path;
    }
}

// A camera thread's listing is handed to the application's thread: answered while its event loop
// runs, refused with a sentence while that thread is blocked.
TEST(VideoInputs, ListingOffTheApplicationThreadGoesThroughItsEventLoop) {
    // QCoreApplication keeps a reference to argc and the argv pointer, so both have to outlive it.
    int argc = 1;
    char name[] = "test_camera";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    bool listed = false;
    QEventLoop loop;
    std::thread camera_thread([&] {
        try {
            video_inputs();
            // Written by the other thread and read only after join(), which puts the write before
            // the read.
            listed = true;
        } catch (const Error&) {
        }
        // Queued so that it runs inside the loop. A direct quit() made before exec() would be lost
        // and the loop would wait for the timer.
        QMetaObject::invokeMethod(&loop, [&] { loop.quit(); }, Qt::QueuedConnection);
    });
    // Ends the loop after a minute if no answer comes, so that a missing answer cannot hold it
    // open.
    QTimer::singleShot(60000, &loop, [&] { loop.quit(); });
    loop.exec();
    camera_thread.join();
    EXPECT_TRUE(listed);

    std::string refusal;
    std::thread blocked_caller([&] {
        try {
            video_inputs();
        } catch (const Error& error) {
            refusal = error.what();
        }
    });
    // The join blocks the very thread that would have to answer, so the call must give up by
    // itself for this to return.
    blocked_caller.join();  // this thread runs no event loop meanwhile
    EXPECT_EQ(refusal, "The camera list could not be read because the application is busy; try again");
}

TEST(MergeDevices, ATwinUniqueOnBothSidesBecomesTheOnlyAlternate) {
    // The names match once on each side, so the records are taken as one camera. The first list's
    // record leads and the second's becomes its alternate.
    const std::vector<DeviceRecord> merged =
        merge_devices({record(0, "Webcam", "msmf:a", "MSMF")}, {record(0, "Webcam", "dshow:0", "DSHOW")});
    DeviceRecord expected = record(0, "Webcam", "msmf:a", "MSMF");
    expected.alternates = {record(0, "Webcam", "dshow:0", "DSHOW")};
    EXPECT_THAT(merged, ElementsAre(expected));
}

TEST(MergeDevices, ANameSeenTwiceIsNeverPairedAndUnmatchedRecordsStay) {
    // With two Twins on each side nothing tells which belongs together, so all five records stay:
    // the first list's two, then the second's three, each without alternates.
    const std::vector<DeviceRecord> merged = merge_devices(
        {record(0, "Twin", "msmf:a", "MSMF"), record(1, "Twin", "msmf:b", "MSMF")},
        {record(0, "Twin", "dshow:0", "DSHOW"), record(1, "Twin", "dshow:1", "DSHOW"), record(2, "Camera 3", "dshow:2", "DSHOW")});
    EXPECT_THAT(merged, ElementsAre(record(0, "Twin", "msmf:a", "MSMF"), record(1, "Twin", "msmf:b", "MSMF"),
                                    record(0, "Twin", "dshow:0", "DSHOW"), record(1, "Twin", "dshow:1", "DSHOW"),
                                    record(2, "Camera 3", "dshow:2", "DSHOW")));
}

TEST(DeviceRecordJson, RoundTripsAndRefusesWhatIsNotARecord) {
    DeviceRecord device = record(1, "Webcam", "msmf:a", "MSMF");
    device.alternates = {record(0, "Webcam", "dshow:0", "DSHOW")};
    const Json json = device_to_json(device);
    // An alternate is written without an alternates field of its own, and reading it back gives an
    // empty list.
    EXPECT_EQ(json.dump(), R"({"index":1,"name":"Webcam","id":"msmf:a","backend":"MSMF","alternates":[{"index":0,"name":"Webcam","id":"dshow:0","backend":"DSHOW"}]})");
    EXPECT_EQ(device_from_json(json), device);
    // In turn: not an object, an index given as text, a backend that is not accepted, a missing
    // id, and alternates that are not a list.
    for (const char* text : {R"([])", R"({"index":"1","name":"a","id":"b","backend":"AUTO"})",
                             R"({"index":1,"name":"a","id":"b","backend":"V4L2"})", R"({"index":1,"name":"a","backend":"AUTO"})",
                             R"({"index":1,"name":"a","id":"b","backend":"AUTO","alternates":{}})"}) {
        EXPECT_THROW(device_from_json(Json::parse(text)), Error) << text;
    }
}

TEST(ResolveDevice, FindsTheSameIdentityAtItsCurrentIndex) {
    const DeviceRecord chosen = record(0, "Webcam", "id-a", "AUTO");
    // The camera was chosen at index 0 and has since moved to 2. The result is the record as
    // listed now, found past another camera that comes first in the list.
    StaticDeviceList list({record(3, "Other", "id-b", "AUTO"), record(2, "Webcam", "id-a", "AUTO")});
    EXPECT_EQ(resolve_device(chosen, list), record(2, "Webcam", "id-a", "AUTO"));
}

}  // namespace
}  // namespace tavrin

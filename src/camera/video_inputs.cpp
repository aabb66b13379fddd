/*
 * Lists the cameras Qt reports and turns them into device records keyed by their V4L2 node number.
 * `video_inputs` gathers descriptions and ids, handing the work to the application's thread when
 * called from another one. `device_records_from_video_inputs` then resolves each id to an index,
 * leaves out inputs without one and sorts the rest.
 */
#include "camera/video_inputs.hpp"

#include "config/log.hpp"
#include "core/error.hpp"

#include <QCameraDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

namespace tavrin {

namespace {

std::string hex_text(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        // Plain char may be signed, and a negative value would shift to a negative digit index.
        // The byte 0x2f becomes "2f".
        const auto value = static_cast<unsigned char>(byte);
        text += kDigits[value >> 4];
        text += kDigits[value & 0x0f];
    }
    return text;
}

// How long a camera thread waits for the application thread to list the inputs.
constexpr auto kListingTimeout = std::chrono::seconds(2);

std::vector<VideoInput> list_here() {
    std::vector<VideoInput> inputs;
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
        const QByteArray id = device.id();
        inputs.push_back({device.description().toStdString(), std::string(id.constData(), static_cast<std::size_t>(id.size()))});
    }
    return inputs;
}

}  // namespace

std::vector<VideoInput> video_inputs() {
    // Qt Multimedia updates its device list on the application's thread when cameras come and go,
    // so another thread (the camera's, resolving before a reconnect) asks that thread for it.
    QCoreApplication* application = QCoreApplication::instance();
    // On the application's own thread a queued call could not run while this function waits for
    // it, so the list is read directly.
    if (!application || QThread::currentThread() == application->thread()) return list_here();
    // The queued call holds its own reference to the promise, so an answer that comes after the
    // timeout still has a valid place to go.
    auto answer = std::make_shared<std::promise<std::vector<VideoInput>>>();
    std::future<std::vector<VideoInput>> inputs = answer->get_future();
    QMetaObject::invokeMethod(
        application,
        [answer] {
            try {
                answer->set_value(list_here());
            } catch (...) {
                // Carries a listing failure to the waiting thread, where `inputs.get()` throws it
                // again.
                answer->set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    if (inputs.wait_for(kListingTimeout) != std::future_status::ready) {
        throw Error("The camera list could not be read because the application is busy; try again");
    }
    return inputs.get();
}

std::optional<int> video_node_index(const std::string& device_path) {
    std::error_code error;
    // Follows symbolic links, so a link to /dev/video2 also yields 2; if that fails, the path is
    // used as given.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(device_path, error);
    const std::string node = (error ? std::filesystem::path(device_path) : resolved).string();
    constexpr std::string_view kPrefix = "/dev/video";
    if (node.size() <= kPrefix.size() || node.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
    int index = -1;
    const char* begin = node.data() + kPrefix.size();
    const char* end = node.data() + node.size();
    const auto [last, status] = std::from_chars(begin, end, index);
    // The whole remainder must be a non-negative int: "/dev/video12" gives 12, while
    // "/dev/video2x" stops early, "/dev/video-1" is negative and too large a number sets an error
    // status.
    if (status != std::errc() || last != end || index < 0) return std::nullopt;
    return index;
}

std::vector<DeviceRecord> device_records_from_video_inputs(const std::vector<VideoInput>& inputs) {
    std::vector<DeviceRecord> records;
    for (const VideoInput& input : inputs) {
        const std::optional<int> index = video_node_index(input.id);
        if (!index) {
            Logger().warning("Camera " + input.description + " has no V4L2 capture node and is not listed");
            continue;
        }
        records.push_back({*index, input.description, hex_text(input.id), "AUTO", {}});
    }
    // Stable sorting keeps Qt's order among records that share an index.
    std::stable_sort(records.begin(), records.end(),
                     [](const DeviceRecord& a, const DeviceRecord& b) { return a.index < b.index; });
    return records;
}

}  // namespace tavrin

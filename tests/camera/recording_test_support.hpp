#pragma once

#include "core/files.hpp"
#include "core/json.hpp"

#include <opencv2/videoio.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavrin::testing {

// Every line of a JSON-lines file, parsed; a line that does not parse fails the calling test.
inline std::vector<Json> read_json_lines(const std::filesystem::path& file) {
    std::vector<Json> rows;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) rows.push_back(Json::parse(line));
    return rows;
}

inline std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// Frames of a recorded video, decoded through the file back end the service reads files with.
inline std::vector<cv::Mat> decode_video(const std::filesystem::path& file) {
    cv::VideoCapture capture(file.string(), cv::CAP_FFMPEG);
    std::vector<cv::Mat> frames;
    cv::Mat frame;
    while (capture.read(frame)) frames.push_back(frame.clone());
    return frames;
}

inline Json read_manifest(const std::filesystem::path& directory) {
    return Json::parse(read_file(directory / "recording.json"));
}

}  // namespace tavrin::testing

/*
 * Reads the model manifests in a participant's registry folder and turns them into text for the
 * models table and its summary line. model_manifests finds, sorts and parses the files; model_row
 * then formats one parsed manifest, sending its cells through text_prefix or channel_cell, which
 * return a fixed word where a field is absent or of the wrong type. Nothing is kept between calls,
 * so the caller holds the manifests and keeps them in step with its rows.
 */
#include "ui/pages/model_list.hpp"

#include "config/log.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "models/response_artifact.hpp"
#include "ui/plain_text.hpp"

#include <algorithm>

namespace tavrin::ui {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnavailable = "Unavailable";
// Manifests are small; a huge file is not one of ours.
constexpr std::uint64_t kMaxManifestBytes = 16u << 20;

// Cuts the text to its first `length` characters: at length 10, a created value of
// "2026-12-15T02:45:08" shows as "2026-12-15".
QString text_prefix(const Json& manifest, const char* key, int length) {
    const auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_string()) return kUnavailable;
    return QString::fromStdString(it->get<std::string>()).left(length);
}

// Prefers a numeric held-out AUC, then the channel's status text, then the fixed word.
QString channel_cell(const Json& manifest, const char* channel) {
    const auto metrics = manifest.find("metrics");
    if (metrics == manifest.end() || !metrics->is_object()) return kUnavailable;
    const auto entry = metrics->find(channel);
    if (entry == metrics->end() || !entry->is_object()) return kUnavailable;
    const auto held_out = entry->find("held_out");
    // A held_out object without a numeric roc_auc does not end the lookup; control falls through
    // to the status below.
    if (held_out != entry->end() && held_out->is_object()) {
        const auto auc = held_out->find("roc_auc");
        if (auc != held_out->end() && auc->is_number()) {
            return "AUC " + QString::fromStdString(fixed_text(auc->get<double>(), 3));
        }
    }
    const auto status = entry->find("status");
    if (status != entry->end() && status->is_string()) return QString::fromStdString(status->get<std::string>());
    return kUnavailable;
}

}  // namespace

std::vector<Json> model_manifests(const fs::path& data_dir, const std::string& participant) {
    const fs::path registry = data_dir / "models" / participant;
    std::vector<fs::path> paths;
    // With the error-code overloads a registry folder that does not exist yields an empty list
    // instead of an exception.
    std::error_code error;
    for (fs::directory_iterator it(registry, error), end; !error && it != end; it.increment(error)) {
        const fs::path manifest = it->path() / MANIFEST_FILE;
        // Kept apart from `error`, because a failed check on one entry would otherwise end the
        // whole loop.
        std::error_code missing;
        if (it->is_directory(missing) && fs::is_regular_file(manifest, missing)) paths.push_back(manifest);
    }
    // Directory iteration has no defined order; sorting keeps the row positions repeatable between
    // reads.
    std::sort(paths.begin(), paths.end());
    std::vector<Json> manifests;
    for (const fs::path& path : paths) {
        try {
            Json manifest = parse_json(read_file(path, kMaxManifestBytes));
            // Thrown inside the try so that valid JSON of another kind, such as an array, is
            // logged and skipped like a parse failure.
            if (!manifest.is_object()) throw Error("A model manifest is not a JSON object");
            manifests.push_back(std::move(manifest));
        } catch (const std::exception& failure) {
            Logger().exception("Corrupt model manifest", failure);
        }
    }
    return manifests;
}

QStringList model_row(const Json& manifest, const std::optional<fs::path>& active_model) {
    const auto id = manifest.find("model_id");
    // Compares the whole id with the active folder's name, although the cell shows only its first
    // 10 characters.
    const bool active = active_model && id != manifest.end() && id->is_string() &&
                        active_model->filename().string() == id->get<std::string>();
    return {text_prefix(manifest, "model_id", 10), text_prefix(manifest, "created", 10),
            channel_cell(manifest, "recognition"),  channel_cell(manifest, "semantic"),
            channel_cell(manifest, "letter"),        active ? "Yes" : "No"};
}

QString model_summary(const std::optional<std::string>& participant, std::size_t versions, bool active) {
    return QString("%1 · %2 model versions · %3")
        .arg(participant ? QString::fromStdString(*participant) : QString("No participant"))
        .arg(versions)
        .arg(active ? "Experimental model available" : "No active validated model");
}

}  // namespace tavrin::ui

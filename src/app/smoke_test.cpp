/*
 * Runs the offline checks in sequence and keeps the result document up to date around them.
 * Vocabulary and protocols are checked first, since the later steps use them; then a scratch store
 * is opened for everything that writes participant data. The first exception ends the sequence,
 * and the cleanup and the final write follow whether the checks passed or not.
 */
#include "app/smoke_test.hpp"

#include "app/scratch_store.hpp"
#include "app/self_test_result.hpp"
#include "app/smoke_steps.hpp"
#include "config/app_config.hpp"
#include "config/brand.hpp"
#include "config/log.hpp"
#include "config/resources.hpp"
#include "core/clock.hpp"
#include "experiments/protocol.hpp"
#include "semantics/vocabulary.hpp"
#include "storage/research_store.hpp"

#include <optional>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

Json build_record() {
    Json build = Json::object();
    build["type"] = TAVRIN_BUILD_TYPE;
#ifdef __OPTIMIZE__
    // GCC and Clang define __OPTIMIZE__ when optimisation is on.
    build["optimized"] = true;
#else
    build["optimized"] = false;
#endif
    build["compiler"] = __VERSION__;
    return build;
}

}  // namespace

int run_smoke(const fs::path& output, const AppConfig& config) {
    const std::int64_t started_ns = monotonic_ns();
    Json document = self_test_document();
    document["frozen"] = runs_installed();
    document["build"] = build_record();
    document["checks"] = Json::object();
    // Written before the checks, so a run that dies halfway leaves "running" behind and not an
    // older result. An output path that cannot be written also ends the run here, before the long
    // work.
    write_self_test_result(output, document);
    // Filled step by step outside the try block, so a failed run still reports the checks that
    // came before the failure.
    Json checks = Json::object();
    // Its participant, session and model never enter the research record.
    std::optional<ScratchStore> scratch;
    std::optional<ResearchStore> store;
    try {
        const auto pack = Vocabulary::load();
        checks["vocabulary"] = check_vocabulary(*pack);
        const auto protocols = built_in_protocols();
        checks["protocols"] = check_protocols(protocols);
        const auto adaptive = protocols.find("adaptive_word_search_v1");
        // Must precede the use of adaptive->second below, as the end iterator cannot be
        // dereferenced.
        require(adaptive != protocols.end(), "Built-in protocol adaptive_word_search_v1 is missing");

        scratch.emplace(config.data_dir);
        store.emplace(scratch->path());
        const std::string participant = store->create_participant();
        const Json stored = check_store_and_simulation(*store, participant, pack, adaptive->second);
        checks["simulation"] = stored["check"];
        checks["verified_search"] = check_verified_search(pack);
        checks["field_search"] = check_field_search(pack);
        checks["tracker_fixture"] = check_tracker_fixture(resource_path("assets/face_fixture.png"));
        check_neutral_model();
        checks["training_roundtrip"] = check_training_roundtrip(scratch->path(), participant);

        document["runtime"] = runtime_record();
        check_icon(resource_path(BRAND.icon));
        checks["storage_export_commit_reveal"] = true;
        // The path is taken while the session still exists; after the deletion only its absence is
        // tested.
        const fs::path session_dir = store->session_dir(stored["session_id"].get<std::string>());
        store->delete_participant(participant);
        require(!fs::exists(session_dir), "Participant deletion left session files behind");
        checks["privacy_deletion"] = true;
        // Reached only when no step above has thrown.
        document["status"] = "passed";
    } catch (const std::exception& error) {
        Logger("tavrin.smoke").exception("Offline self-test failed", error);
        record_failure(document, error);
    }
    // The store is closed before the scratch folder that holds its files is removed.
    store.reset();
    scratch.reset();
    document["checks"] = checks;
    document["elapsed_seconds"] = static_cast<double>(monotonic_ns() - started_ns) / 1e9;
    return write_self_test_result(output, document);
}

}  // namespace tavrin

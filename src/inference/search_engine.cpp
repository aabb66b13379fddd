/*
 * Supplies the default that refuses response windows, so an engine that accepts them must override
 * observe_window, and turns a ranking into JSON.
 */
#include "inference/search_engine.hpp"

#include "core/error.hpp"

namespace tavrin {

Json SearchEngine::observe_window(const Probe&, const ResponseWindow&) {
    throw Error("This engine does not accept response windows");
}

Json ranking_json(const std::vector<RankedWord>& ranking) {
    Json list = Json::array();
    for (const auto& entry : ranking) list.push_back(Json{{"word", entry.word}, {"score", entry.score}});
    return list;
}

}  // namespace tavrin

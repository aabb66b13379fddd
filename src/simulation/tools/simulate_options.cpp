/*
 * Turns command-line arguments into simulation options and works out which seeds and participants
 * belong to a shard. Parsing applies each valued option through a table of setters and notes which
 * options were named; the checks on combinations wait until all arguments are read, because a
 * later option can change what an earlier one means. The response check must come before the shard
 * check, since it decides whether the row is calibrated and so whether shards divide participants
 * or sessions. The seed functions share one rule, that session k uses the base seed plus k, so a
 * session keeps its seed however the row is split.
 */
#include "simulation/tools/simulate_options.hpp"

#include "inference/field/field_inference_engine.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace tavrin {

namespace {

// The whole text must be consumed: "12x" stops at the x and is refused, as is an empty text.
// from_chars takes no leading space or plus sign, and a minus sign fails for unsigned types, so
// "-1" is no valid seed.
template <typename Number>
Number number(const std::string& option, const std::string& text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw SimulateUsageError("Option " + option + " needs a number, not \"" + text + "\"");
    }
    return value;
}

// A value too large for int, such as 3000000000, already fails in number() and gets its "needs a
// number" message instead of the one about the minimum.
int count_at_least(const std::string& option, const std::string& text, int minimum) {
    const int value = number<int>(option, text);
    if (value < minimum) throw SimulateUsageError("Option " + option + " must be at least " + std::to_string(minimum));
    return value;
}

double non_negative(const std::string& option, const std::string& text) {
    const double value = number<double>(option, text);
    // from_chars accepts "inf" and "nan" for doubles, hence the finite test. NaN would otherwise
    // pass, because comparing it with 0.0 is false.
    if (!std::isfinite(value) || value < 0.0) throw SimulateUsageError("Option " + option + " must be a non-negative number");
    return value;
}

// Options that shape one kind of responses only; giving one for the other kind is a usage error.
const std::set<std::string> kNumberOptions{"--strength", "--recognition-strength", "--semantic-strength", "--letter-strength",
                                           "--noise", "--pure-noise"};
// An option in neither set, such as --field-preparation, is accepted with both kinds of responses.
// A new option that suits one kind only must be added to the matching set to be refused for the
// other.
const std::set<std::string> kWindowOptions{"--effect", "--blink-rate", "--face-loss-rate", "--head-motion-rate", "--drift",
                                           "--idle-baseline", "--calibration-sessions", "--sessions-per-participant"};
// Options of the calibrated path, which the field search does not take: it reads windows itself.
const std::set<std::string> kCalibrationOptions{"--calibration-sessions", "--sessions-per-participant"};
constexpr int kDefaultCalibrationSessions = 4;
// Caps only the default. An explicit --sessions-per-participant may be larger.
constexpr int kMostSessionsPerModel = 10;

// Pure noise is not a value here; parse_simulate_options derives that responder from --pure-noise
// after the loop.
Responder responses_kind(const std::string& option, const std::string& text) {
    if (text == "numbers") return Responder::synthetic_participant;
    if (text == "windows") return Responder::window_participant;
    throw SimulateUsageError("Option " + option + " must be numbers or windows, not \"" + text + "\"");
}

// "I/N" with 0 <= I < N.
Shard shard_of(const std::string& option, const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) throw SimulateUsageError("Option " + option + " needs I/N, not \"" + text + "\"");
    // Splitting at the first slash means "1/2/3" fails, since "2/3" is not a whole number. "2/8"
    // gives index 2 and count 8.
    const Shard shard{number<int>(option, text.substr(0, slash)), number<int>(option, text.substr(slash + 1))};
    // A count of at least 1 also keeps the loops in session_seeds and shard_participants moving,
    // as they step by it.
    if (shard.count < 1 || shard.index < 0 || shard.index >= shard.count) {
        throw SimulateUsageError("Option " + option + " needs a shard I/N with 0 <= I < N, not \"" + text + "\"");
    }
    return shard;
}

FieldPreparation preparation_kind(const std::string& option, const std::string& text) {
    // An empty result means the name was not recognised, which becomes the usage error below.
    if (const auto preparation = parse_field_preparation(text)) return *preparation;
    throw SimulateUsageError("Option " + option + " must be variance or whitened, not \"" + text + "\"");
}

// Window responses run a camera session: the field search reads the windows (the strategy unless
// one was named); every other strategy reads them through a personal model from calibration.
void check_response_options(SimulateOptions& options, const std::set<std::string>& given, const CalibrationOptions& calibration) {
    auto& s = options.simulation;
    const bool windows = s.responder == Responder::window_participant;
    // Walks the options of the other kind, so any hit is a misuse. When several are misused, the
    // first in the set's sorted order is named, not the first on the command line.
    for (const auto& option : windows ? kNumberOptions : kWindowOptions) {
        if (given.count(option)) {
            throw SimulateUsageError("Option " + option + " applies only to " + (windows ? "--responses numbers" : "--responses windows") +
                                     (option == "--pure-noise" ? "; pure noise in windows is --effect 0" : ""));
        }
    }
    if (!windows) return;
    if (!given.count("--strategy")) s.strategy = "field";
    // This default replaces the probe budget for every strategy that reads windows, not just for
    // the field search.
    if (!given.count("--max-probes")) s.max_probes = FieldEngineSettings().max_probes;
    if (s.strategy == "field") {
        for (const auto& option : kCalibrationOptions) {
            if (given.count(option)) {
                throw SimulateUsageError("Option " + option + " applies only to strategies that read windows through a personal model; "
                                         "the field search reads them itself");
            }
        }
        // Leaving options.calibration empty is what marks the row as uncalibrated: check_shard,
        // participant_count and participant_seeds all branch on it.
        return;
    }
    options.calibration = calibration;
    // The default depends on the session count, so it can be settled only after parsing. 25
    // sessions give 10 per participant, hence participants with 10, 10 and 5 sessions; 4 sessions
    // give one participant with all 4.
    if (!given.count("--sessions-per-participant")) {
        options.calibration->sessions_per_participant = std::min(options.sessions, kMostSessionsPerModel);
    }
}

void check_shard(const SimulateOptions& options) {
    if (!options.shard) return;
    const Shard shard = *options.shard;
    const bool by_participant = options.calibration.has_value();
    // Refuses a shard that would have nothing to run. With 25 sessions at 10 per participant there
    // are 3 units, so shard 2/8 is accepted and 3/8 is refused, although an uncalibrated row of 25
    // sessions would accept both.
    const int units = by_participant ? participant_count(options) : options.sessions;
    if (shard.index >= units) {
        throw SimulateUsageError("Shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count) + " holds no " +
                                 (by_participant ? "participant" : "session") + " of " + std::to_string(units));
    }
}

}  // namespace

SimulateOptions parse_simulate_options(const std::vector<std::string>& arguments) {
    SimulateOptions options;
    auto& s = options.simulation;
    auto& face = s.window.participant.face;
    s.seed = 1;
    // Records names rather than values, so that a default can be told from the same value typed by
    // the user.
    std::set<std::string> given;
    // Kept apart from the options until check_response_options finds that the strategy needs
    // calibration. Writing to options.calibration directly would mark every row as calibrated.
    CalibrationOptions calibration;
    using Setter = std::function<void(const std::string&, const std::string&)>;
    // The setters hold references to locals of this function, so the table must not outlive the
    // call. They run in argument order, and a repeated option overwrites its earlier value.
    const std::map<std::string, Setter> valued{
        {"--strategy", [&](auto&, auto& v) { s.strategy = v; }},
        {"--responses", [&](auto& o, auto& v) { s.responder = responses_kind(o, v); }},
        {"--words", [&](auto& o, auto& v) { options.words = count_at_least(o, v, 2); }},
        {"--sessions", [&](auto& o, auto& v) { options.sessions = count_at_least(o, v, 1); }},
        {"--threads", [&](auto& o, auto& v) { options.threads = count_at_least(o, v, 1); }},
        {"--seed", [&](auto& o, auto& v) { s.seed = number<std::uint64_t>(o, v); }},
        {"--max-probes", [&](auto& o, auto& v) { s.max_probes = count_at_least(o, v, 1); }},
        {"--strength", [&](auto& o, auto& v) {
             // Order matters against the single-channel options: "--strength 1 --letter-strength
             // 0" ends with 1, 1 and 0, while the reverse order ends with 1 for all three.
             s.participant.recognition_strength = s.participant.semantic_strength = s.participant.letter_strength = non_negative(o, v);
         }},
        {"--recognition-strength", [&](auto& o, auto& v) { s.participant.recognition_strength = non_negative(o, v); }},
        {"--semantic-strength", [&](auto& o, auto& v) { s.participant.semantic_strength = non_negative(o, v); }},
        {"--letter-strength", [&](auto& o, auto& v) { s.participant.letter_strength = non_negative(o, v); }},
        {"--noise", [&](auto& o, auto& v) {
             s.participant.noise_sigma = non_negative(o, v);
             // non_negative lets zero through, but the noise has to be strictly positive.
             if (s.participant.noise_sigma == 0.0) throw SimulateUsageError("Option --noise must be positive");
         }},
        {"--effect", [&](auto& o, auto& v) { s.window.participant.effect = non_negative(o, v); }},
        {"--blink-rate", [&](auto& o, auto& v) { face.blink_rate_hz = non_negative(o, v); }},
        {"--face-loss-rate", [&](auto& o, auto& v) { face.face_loss_rate_hz = non_negative(o, v); }},
        {"--head-motion-rate", [&](auto& o, auto& v) { face.head_motion_rate_hz = non_negative(o, v); }},
        {"--drift", [&](auto& o, auto& v) { face.drift = non_negative(o, v); }},
        {"--idle-baseline", [&](auto& o, auto& v) { s.window.idle_baseline_seconds = count_at_least(o, v, 0); }},
        {"--field-preparation", [&](auto& o, auto& v) { s.field_preparation = preparation_kind(o, v); }},
        {"--calibration-sessions", [&](auto& o, auto& v) { calibration.sessions = count_at_least(o, v, 1); }},
        {"--sessions-per-participant", [&](auto& o, auto& v) { calibration.sessions_per_participant = count_at_least(o, v, 1); }},
        {"--shard", [&](auto& o, auto& v) { options.shard = shard_of(o, v); }},
        {"--vocabulary", [&](auto&, auto& v) { options.vocabulary_path = v; }},
        {"--json", [&](auto&, auto& v) { options.json_path = v; }},
    };
    // The body advances i itself when it consumes a value or a list of reports, so each pass
    // starts at the next unread argument.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string option = arguments[i];
        // Help returns at once, without the later arguments or the combination checks. A bad
        // argument before it still throws first.
        if (option == "-h" || option == "--help") {
            options.help = true;
            return options;
        }
        // Not added to the given names, so --merge accepts it without having to exclude it below.
        if (option == "--force") {
            options.force = true;
            continue;
        }
        // Only noted here, because a later --responses could still change the responder.
        if (option == "--pure-noise") {
            given.insert(option);
            continue;
        }
        if (option == "--merge") {
            // Every following argument that is not an option is a shard report.
            while (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) options.merge_paths.push_back(arguments[++i]);
            // "--merge a.json b.json --json out.json" collects two paths and stops at --json. A
            // repeated --merge adds to the same list.
            if (options.merge_paths.empty()) throw SimulateUsageError("Option --merge needs the shard reports to combine");
            given.insert(option);
            continue;
        }
        std::optional<std::string> value;
        // Splits at the first equals sign, so "--json=a=b.json" gives the path "a=b.json". The
        // valueless options above match on the full text, so "--force=1" ends up here and is
        // reported as unknown. An empty value after the sign still counts as given and does not
        // take the next argument.
        if (const auto equals = option.find('='); option.starts_with("--") && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
        }
        const auto setter = valued.find(option);
        if (setter == valued.end()) throw SimulateUsageError("Unknown option: " + option);
        if (!value) {
            if (i + 1 >= arguments.size()) throw SimulateUsageError("Option " + option + " needs a value");
            // The next argument is taken whatever it looks like, so "--words --force" fails as a
            // bad number.
            value = arguments[++i];
        }
        setter->second(option, *value);
        given.insert(option);
    }
    // The permitted names are removed and anything left is an error, so a newly added option is
    // refused beside --merge unless it is removed here too. The return skips the response and
    // shard checks, which concern a run and not a combination of reports.
    if (given.count("--merge")) {
        given.erase("--merge");
        given.erase("--json");
        if (!given.empty()) throw SimulateUsageError("Option --merge takes only --json and --force beside the shard reports");
        if (!options.json_path) throw SimulateUsageError("Option --merge needs --json for the combined report");
        return options;
    }
    // Must precede check_response_options. With window responses the responder is left alone, so
    // that check still sees windows and refuses --pure-noise with its hint about --effect 0.
    if (given.count("--pure-noise") && s.responder == Responder::synthetic_participant) s.responder = Responder::pure_noise;
    check_response_options(options, given, calibration);
    check_shard(options);
    return options;
}

// Takes every count-th session from the shard's index: seed 1, 10 sessions and shard 1/4 pick k =
// 1, 5 and 9, so seeds 2, 6 and 10. Without a shard this relies on Shard{} meaning index 0 of 1.
std::vector<std::uint64_t> session_seeds(const SimulateOptions& options) {
    const Shard shard = options.shard.value_or(Shard{});
    std::vector<std::uint64_t> seeds;
    for (int k = shard.index; k < options.sessions; k += shard.count) {
        seeds.push_back(options.simulation.seed + static_cast<std::uint64_t>(k));
    }
    return seeds;
}

// Rounds up so that a last, smaller group still gets a participant: 25 sessions at 10 each give
// (25 + 9) / 10 = 3. The parser keeps the divisor at 1 or more; an uncalibrated row counts 0.
int participant_count(const SimulateOptions& options) {
    if (!options.calibration) return 0;
    const int per_participant = options.calibration->sessions_per_participant;
    return (options.sessions + per_participant - 1) / per_participant;
}

// Deals out whole participants: of 3, shard 0/2 gets 0 and 2, and shard 1/2 gets 1. An
// uncalibrated row gives an empty list.
std::vector<int> shard_participants(const SimulateOptions& options) {
    const Shard shard = options.shard.value_or(Shard{});
    std::vector<int> participants;
    for (int p = shard.index; p < participant_count(options); p += shard.count) participants.push_back(p);
    return participants;
}

// Participants hold consecutive sessions, and the end is clamped to the row. With seed 1, 25
// sessions and 10 each, participant 2 covers k = 20 to 24, so seeds 21 to 25; participant 3 gets
// an empty list, which run_calibrated_participant refuses. The shard plays no part here.
std::vector<std::uint64_t> participant_seeds(const SimulateOptions& options, int participant) {
    const int per_participant = options.calibration ? options.calibration->sessions_per_participant : options.sessions;
    const int first = participant * per_participant;
    std::vector<std::uint64_t> seeds;
    for (int k = first; k < std::min(first + per_participant, options.sessions); ++k) {
        seeds.push_back(options.simulation.seed + static_cast<std::uint64_t>(k));
    }
    return seeds;
}

// The defaults in this text are typed by hand. Changing one in code, such as kMostSessionsPerModel
// or the field engine's probe budget, means changing it here as well.
std::string simulate_help(const std::string& program) {
    return "usage: " + program +
           " [--strategy NAME] [--words N] [--sessions N] [--seed S] [--max-probes N]\n"
           "       [--responses numbers|windows] [--field-preparation variance|whitened] [--threads N]\n"
           "       [--shard I/N] [--vocabulary DIR] [--json PATH [--force]]\n"
           "       numbers: [--strength M] [--recognition-strength M] [--semantic-strength M] [--letter-strength M]\n"
           "                [--noise SIGMA] [--pure-noise]\n"
           "       windows: [--effect E] [--blink-rate HZ] [--face-loss-rate HZ] [--head-motion-rate HZ] [--drift D]\n"
           "                [--idle-baseline SECONDS] [--calibration-sessions N] [--sessions-per-participant K]\n"
           "   or: " + program + " --merge SHARD.json... --json PATH [--force]\n"
           "\n"
           "Runs independent seeded simulated searches against synthetic participants and prints the\n"
           "hit, false-word and abstention rates with 95 % Wilson intervals and the median probe count.\n"
           "\n"
           "  --strategy NAME     search strategy (default adaptive; field with window responses)\n"
           "  --words N           first N words of the vocabulary pack (default 512)\n"
           "  --sessions N        number of sessions; session k uses seed S + k (default 100)\n"
           "  --seed S            seed of the first session (default 1)\n"
           "  --max-probes N      probe budget per session (default 60; 160 with window responses)\n"
           "  --responses KIND    numbers: one score per probe (default); windows: a synthetic face\n"
           "                      watched by a simulated camera, run as a camera session; the field search\n"
           "                      reads the windows, every other strategy reads them through a personal\n"
           "                      model trained on calibration sessions of the same simulated participant\n"
           "  --field-preparation P  the field search's response preparation: variance (default), the few\n"
           "                      components of largest variance; whitened, every column whitened\n"
           "  --strength M        channel strength of all three channels (default 0.8)\n"
           "  --noise SIGMA       participant noise, positive (default 0.2)\n"
           "  --pure-noise        answer with scores that ignore the target (0.5 + 0.18 z)\n"
           "  --effect E          evoked peak at a fully related probe, in channel noise spreads\n"
           "                      (default 0.5; 0 is pure noise)\n"
           "  --blink-rate HZ     blinks per second (default 0.25)\n"
           "  --face-loss-rate HZ short face losses per second (default 0.02)\n"
           "  --head-motion-rate HZ  head movements per second (default 0.1)\n"
           "  --drift D           spread of each channel's slow drift, in noise spreads (default 0.5)\n"
           "  --idle-baseline S   seconds of resting recording for the encoder's scale; 0 for none (default 10)\n"
           "  --calibration-sessions N  calibration sessions per simulated participant, recorded in a\n"
           "                      temporary research store and trained with the trainer's defaults; the\n"
           "                      model the registry promotes reads the search windows (default 4, the\n"
           "                      fewest the trainer accepts; not for the field search)\n"
           "  --sessions-per-participant K  search sessions one participant's model serves (default the\n"
           "                      smaller of --sessions and 10); a participant without an eligible model\n"
           "                      is reported and its sessions count as abstentions\n"
           "  --threads N         worker threads (default 2)\n"
           "  --shard I/N         run only sessions I, I+N, I+2N, ... of the row (0 <= I < N), for a job array;\n"
           "                      calibrated rows run whole participants I, I+N, ... so each model is trained once\n"
           "  --merge FILES       combine shard reports of one row into one report (written to --json)\n"
           "  --vocabulary DIR    vocabulary pack folder (default: the shipped pack)\n"
           "  --json PATH         also write the summary as JSON; an existing file needs --force\n";
}

}  // namespace tavrin

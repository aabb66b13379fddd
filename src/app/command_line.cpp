/*
 * Turns the program's arguments into a CommandLine, or throws UsageError with the sentence to
 * show. parse_command_line() looks each argument up in one table, which also says whether it takes
 * a value, and assign() stores that value. Rules that span several options are checked once all
 * arguments are read, so their order does not matter. The usage and help texts are built from the
 * same table. A new option needs its row there and a branch in assign(), or for a flag a place in
 * the flag branch of the parser.
 */
#include "app/command_line.hpp"

#include "core/numbers.hpp"

#include <array>
#include <cctype>
#include <cmath>

namespace tavrin {

namespace {

struct OptionSpec {
    const char* name;
    const char* metavar;  // nullptr for a flag
    const char* help;
};

// Row order is the order in the usage and help texts. The size must equal the number of rows: a
// larger one would leave entries with a null name, which find_option() cannot compare.
constexpr std::array<OptionSpec, 18> kOptions{{
    {"--smoke-test", "RESULT_JSON", "run the headless end-to-end self-test and write its result"},
    {"--gui-smoke", "RESULT_JSON", "start the application and run the interface self-test"},
    {"--data-dir", "DATA_DIR", "use this data directory instead of the default"},
    {"--camera-diagnostic", "RESULT_JSON", "list camera devices without opening any camera"},
    {"--collection-smoke", "RESULT_JSON", "run the data-collection self-test"},
    {"--live-camera-smoke", "RESULT_JSON", "run the live camera check"},
    {"--camera-name", "CAMERA_NAME", "the camera that the live camera check must open"},
    {"--camera-check-seconds", "CAMERA_CHECK_SECONDS", "how long the live camera check runs (default 7.5)"},
    {"--consent-camera", nullptr, "explicit consent to open the camera in the live camera check"},
    {"--export-trials", "OUT_CSV", "write the trial table (.csv or .tsv) and its codebook, then exit"},
    {"--export-xdf", "OUT_XDF", "write one camera session as an XDF recording, then exit"},
    {"--session", "SESSION_ID", "the session to export"},
    {"--all", nullptr, "export every stored session"},
    {"--redecode", "SESSION_ID", "re-decode a stored session offline and write the result"},
    {"--strategy", "NAME", "the strategy that re-decodes the session"},
    {"--model", "ID", "a personal model of the session's participant for the re-decoding"},
    {"--samples", "SOURCE", "windows (default), stored or reextracted: where the re-cut windows come from"},
    {"--out", "RESULT_JSON", "where the re-decoding result is written"},
}};

// Matches whole names, so an abbreviation such as "--smoke" is unknown. The pointer is into the
// static table; null means no such option.
const OptionSpec* find_option(const std::string& name) {
    for (const auto& option : kOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// A real number as the command line writes it, whatever the process locale; blanks around it allowed.
double parse_seconds(const std::string& text) {
    // " 8.5\n" gives first 1 and last 3, so "8.5" is parsed. Text of blanks alone has no first
    // position and is refused without calling substr, which would throw on it.
    const auto first = text.find_first_not_of(" \t\n");
    const auto last = text.find_last_not_of(" \t\n");
    const auto value = first == std::string::npos ? std::nullopt
                                                  : parse_real(std::string_view(text).substr(first, last - first + 1));
    if (!value) throw UsageError("argument --camera-check-seconds: invalid float value: '" + text + "'");
    return *value;
}

// An option given twice keeps its last value. A name without a branch here would be dropped
// without an error.
void assign(CommandLine& line, const std::string& name, const std::string& value) {
    if (name == "--smoke-test") line.smoke_test = value;
    else if (name == "--gui-smoke") line.gui_smoke = value;
    else if (name == "--data-dir") line.data_dir = value;
    else if (name == "--camera-diagnostic") line.camera_diagnostic = value;
    else if (name == "--collection-smoke") line.collection_smoke = value;
    else if (name == "--live-camera-smoke") line.live_camera_smoke = value;
    else if (name == "--camera-name") line.camera_name = value;
    else if (name == "--camera-check-seconds") line.camera_check_seconds = parse_seconds(value);
    else if (name == "--export-trials") line.export_trials = value;
    else if (name == "--export-xdf") line.export_xdf = value;
    else if (name == "--session") line.session = value;
    else if (name == "--redecode") line.redecode = value;
    else if (name == "--strategy") line.strategy = value;
    else if (name == "--model") line.model = value;
    else if (name == "--samples") line.samples = value;
    else if (name == "--out") line.out = value;
}

// The re-decoding's options come together or not at all.
void check_redecode(const CommandLine& line) {
    if (!line.redecode) {
        if (line.strategy || line.model || line.samples || line.out) {
            throw UsageError("--strategy, --model, --samples and --out belong to --redecode");
        }
        return;
    }
    // --model and --samples may be left out; these two may not.
    if (!line.strategy || !line.out) throw UsageError("--redecode requires --strategy and --out");
    if (line.samples && *line.samples != "windows" && *line.samples != "stored" && *line.samples != "reextracted") {
        throw UsageError("argument --samples: invalid choice: '" + *line.samples + "' (choose from 'windows', 'stored', 'reextracted')");
    }
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    CommandLine line;
    std::vector<std::string> unknown;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help ends the parsing at once, so "--bogus --help" shows help. An error found earlier
        // still wins: in "--session --help" the session lacks its value.
        if (argument == "-h" || argument == "--help") {
            line.help = true;
            return line;
        }
        std::string name = argument;
        std::optional<std::string> inline_value;
        // Split at the first equals sign: "--out=a=b" gives "--out" and "a=b". "--out=" gives an
        // empty value, which still counts as given.
        if (const auto equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            inline_value = argument.substr(equals + 1);
        }
        const OptionSpec* option = find_option(name);
        if (!option) {
            // Collected so that one message names them all. The value after an unknown option is
            // listed too, as nothing claims it.
            unknown.push_back(argument);
            continue;
        }
        if (!option->metavar) {
            // Even "--all=" is refused, since a flag takes no value, not even an empty one.
            if (inline_value) throw UsageError(std::string("argument ") + option->name + ": ignored explicit argument '" + *inline_value + "'");
            (name == "--all" ? line.all_sessions : line.consent_camera) = true;
            continue;
        }
        // An inline value skips the test below, so "--out=-x" is the way to pass a value that
        // begins with a dash.
        if (inline_value) {
            assign(line, name, *inline_value);
            continue;
        }
        // A following option is not taken as a value, except a negative number for the duration.
        const bool has_next = i + 1 < arguments.size();
        // A lone "-" is accepted as a value. For the duration "-3" is taken here and then fails
        // the range check, while "-.5" counts as an option because no digit follows the dash.
        const bool next_is_option = has_next && arguments[i + 1].rfind("-", 0) == 0 && arguments[i + 1].size() > 1 &&
                                    !(name == "--camera-check-seconds" && std::isdigit(static_cast<unsigned char>(arguments[i + 1][1])));
        if (!has_next || next_is_option) throw UsageError(std::string("argument ") + option->name + ": expected one argument");
        // Steps past the value so that the loop does not read it as an argument.
        assign(line, name, arguments[++i]);
    }
    if (!unknown.empty()) {
        std::string joined;
        for (const auto& item : unknown) joined += (joined.empty() ? "" : " ") + item;
        throw UsageError("unrecognized arguments: " + joined);
    }
    // An unset variable in a script must never mean the default folder, which holds the real record.
    if (line.data_dir && line.data_dir->empty()) throw UsageError("argument --data-dir: the data directory path is empty");
    if (line.live_camera_smoke && (!line.consent_camera || !line.camera_name || line.camera_name->empty())) {
        throw UsageError("Live camera checks require --consent-camera and an explicit --camera-name");
    }
    // Equal means both were given or neither was; exactly one must be.
    if (line.export_trials && line.session.has_value() == line.all_sessions) {
        throw UsageError("--export-trials needs either --session SESSION_ID or --all");
    }
    if (line.export_xdf && (!line.session || line.all_sessions)) throw UsageError("--export-xdf needs --session SESSION_ID");
    check_redecode(line);
    // NaN fails this comparison too.
    if (!(line.camera_check_seconds >= 5.0 && line.camera_check_seconds <= 600.0)) {
        // Applies whether or not a live camera check was asked for. 5 and 600 themselves pass.
        throw UsageError("Camera check duration must be between 5 and 600 seconds");
    }
    return line;
}

std::string usage_line(const std::string& program) {
    std::string text = "usage: " + program + " [-h]";
    for (const auto& option : kOptions) {
        text += std::string(" [") + option.name;
        if (option.metavar) text += std::string(" ") + option.metavar;
        text += "]";
    }
    return text + "\n";
}

std::string help_text(const std::string& program) {
    std::string text = usage_line(program) + "\nTavrin local research platform\n\noptions:\n";
    // Written by hand because the parser handles help outside the table; its text starts at column
    // 24 like the others.
    text += "  -h, --help            show this help message and exit\n";
    for (const auto& option : kOptions) {
        std::string left = std::string("  ") + option.name + (option.metavar ? std::string(" ") + option.metavar : "");
        // "  --all" has 7 characters and gets 17 blanks. "  --smoke-test RESULT_JSON" has 26, so
        // its help goes on the next line. At exactly 24 no blank would be left between the two,
        // hence >=.
        if (left.size() >= 24) text += left + "\n" + std::string(24, ' ');
        else text += left + std::string(24 - left.size(), ' ');
        text += std::string(option.help) + "\n";
    }
    return text;
}

}  // namespace tavrin

/*
 * Turns the argument list into one Command, or into an error naming the option at fault. The first
 * argument picks the subcommand, which fills a table of option rules whose callbacks hold
 * references into the Command being built. readArguments then walks the remaining arguments once,
 * runs each rule as its option appears, records the names it met and returns the package path.
 * Checks that concern several options, such as required ones or --duration against --frames,
 * follow that walk, because options may come in any order. The usage texts and the frame count and
 * time arithmetic of a render are here too.
 */
#include "velm/overlay_cli/options.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>

#include "velm/overlay_cli/outputs.h"
#include "velm/package/numbers.h"

#ifndef VELM_VERSION
// Must be a string literal when the build defines it: the --version text is joined to it by
// literal concatenation.
#define VELM_VERSION "unknown"
#endif

namespace velm::overlay_cli {
namespace {

constexpr std::string_view kErrorDomain = "velm-overlay";

// Unexpected<Error> converts to an Expected of whatever value type, so every reader and option
// callback here can return this directly.
Unexpected<Error> failure(std::string message) {
  return Unexpected(Error{std::move(message), std::string(kErrorDomain), 1});
}

// One accepted spelling and the number it stands for. The names are views of string literals, so
// the tables own nothing and stay valid for the whole run.
struct Choice {
  std::string_view name;
  int value;
};

constexpr std::array<Choice, 2> kTimingChoices{{{"clip", 0}, {"gpx", 1}}};
// The numbers of the map tables go into OverlaySettings unchanged, so its defaults are read
// against them: appearance 0 is light, position 1 top-right, size 1 medium, corners 1 rounded and
// opacity 2 is 90.
constexpr std::array<Choice, 2> kAppearanceChoices{{{"light", 0}, {"dark", 1}}};
constexpr std::array<Choice, 5> kPositionChoices{{{"top-left", 0},
                                                  {"top-right", 1},
                                                  {"bottom-left", 2},
                                                  {"bottom-right", 3},
                                                  {"center", 4}}};
constexpr std::array<Choice, 3> kSizeChoices{{{"small", 0}, {"medium", 1}, {"large", 2}}};
constexpr std::array<Choice, 3> kCornerChoices{
    {{"square", 0}, {"rounded", 1}, {"very-rounded", 2}}};
constexpr std::array<Choice, 4> kOpacityChoices{{{"50", 0}, {"75", 1}, {"90", 2}, {"100", 3}}};
// The number is cast straight to VelmRouteOverlayPixelFormat, so a changed enumerator value needs
// the same change here.
constexpr std::array<Choice, 4> kFormatChoices{{{"RGBA", 0}, {"BGRA", 1}, {"RGhA", 2}, {"RGfA", 3}}};
// Cast straight to VideoCodec, so the numbers have to follow the order of its enumerators, prores
// as 0 to vp9 as 4.
constexpr std::array<Choice, 5> kCodecChoices{
    {{"prores", 0}, {"qtrle", 1}, {"png", 2}, {"ffv1", 3}, {"vp9", 4}}};
// Cast to ImageOrigin. The numbers are the enumerators' values, not positions in this list, which
// is why the first entry holds 1.
constexpr std::array<Choice, 2> kOriginChoices{{{"top-left", 1}, {"bottom-left", 0}}};

// A map option's value in the dashed form of its choices: ASCII letters in
// lower case, each run of blanks a "-", and without a "%" at the end, so that
// the parameters' own spellings ("Bottom Left", "Very Rounded", "90%") read
// too.
std::string dashedForm(std::string_view text) {
  std::string dashed;
  // Remembers a run of blanks until the next visible character, so several blanks give one dash
  // and trailing blanks give none.
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    // Blanks at the start leave no dash, since nothing has been written yet: "  Bottom  Left "
    // becomes "bottom-left".
    if (blank && !dashed.empty()) dashed += '-';
    blank = false;
    // Only A to Z are changed, whatever the locale; bytes of other characters pass through and
    // then match no choice.
    dashed += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // Removes one sign only, and only at the very end: "90%" becomes "90", while "90 %" becomes
  // "90-" and is refused.
  if (dashed.ends_with('%')) dashed.pop_back();
  return dashed;
}

// How closely a value has to match its choice: `exact` compares the text as typed, `anyCase`
// compares its dashed form. The map options use the second, while timing, format, origin and codec
// keep the default, so "rgba" is no format.
enum class Spelling { exact, anyCase };

// Finds the value's name in the table and returns its number. A value that matches nothing is
// quoted in the error as typed, not in dashed form, and the accepted names are listed from the
// same table, so a new choice shows up in the message by itself.
template <std::size_t N>
Expected<int> parseChoice(std::string_view option, std::string_view text,
                          const std::array<Choice, N>& choices, Spelling spelling = Spelling::exact) {
  const std::string dashed = spelling == Spelling::anyCase ? dashedForm(text) : std::string(text);
  for (const Choice& c : choices) {
    if (c.name == dashed) return c.value;
  }
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) {
    // The last name is joined with "or": "small, medium or large", and for two choices "light or
    // dark".
    if (i > 0) expected += i + 1 == N ? " or " : ", ";
    expected += choices[i].name;
  }
  return failure("unknown " + std::string(option) + " value \"" + std::string(text) +
                 "\" (expected " + expected + ")");
}

// Checks the form of the text only. Limits such as "above 0" belong to the callers, since an
// offset and a duration accept different ranges.
Expected<double> parseNumber(std::string_view option, std::string_view text) {
  const std::optional<double> value = parseDecimal(text);
  if (!value) {
    return failure(std::string(option) + " needs a number, not \"" + std::string(text) + "\"");
  }
  return *value;
}

// As parseNumber, but for counts and sizes. The result stays 64 bits wide so that callers can
// check their range before narrowing it to int.
Expected<std::int64_t> parseWhole(std::string_view option, std::string_view text) {
  const std::optional<std::int64_t> value = parseWholeDecimal(text);
  if (!value) {
    return failure(std::string(option) + " needs a whole number, not \"" + std::string(text) +
                   "\"");
  }
  return *value;
}

// One subcommand's option table: what each option does with its value (or,
// for a flag, with nothing).
struct OptionRule {
  // Decides whether readArguments takes a value for the option. A flag's `apply` is called with an
  // empty view, which it ignores.
  bool takesValue = true;
  std::function<Expected<void>(std::string_view)> apply;
};

using OptionTable = std::map<std::string, OptionRule, std::less<>>;

// `option`'s value, a number, stored in `target`.
OptionRule numberOption(std::string_view option, double& target) {
  // The callback keeps a view of the name and a reference to the target, so both must outlive the
  // table. The callers pass string literals and fields of the Command that parseCommandLine holds
  // while it reads.
  return {true, [option, &target](std::string_view v) -> Expected<void> {
            VELM_TRY(target, parseNumber(option, v));
            return {};
          }};
}

// `option`'s value, a number above 0, stored in `target`.
OptionRule durationOption(std::string_view option, std::optional<double>& target) {
  return {true, [option, &target](std::string_view v) -> Expected<void> {
            VELM_TRY(double d, parseNumber(option, v));
            // Zero is refused as well as negative values. The target is optional, so leaving the
            // option out remains distinct from every length that can be given.
            if (d <= 0) return failure(std::string(option) + " must be above 0");
            target = d;
            return {};
          }};
}

// Registers the options that frame and render have in common. Each callback writes into `s`, which
// therefore has to stay in place until readArguments is done with the table.
void addSharedOptions(OptionTable& table, OverlaySettings& s) {
  table["--timing"] = {true, [&s](std::string_view v) -> Expected<void> {
                         VELM_TRY(int timing, parseChoice("--timing", v, kTimingChoices));
                         s.usesGPXTimestamps = timing == 1;
                         return {};
                       }};
  table["--offset"] = numberOption("--offset", s.timingOffsetSeconds);
  table["--clip-start"] = numberOption("--clip-start", s.clipStartSeconds);
  table["--clip-duration"] = durationOption("--clip-duration", s.clipDurationSeconds);
  // The flags can only move a setting away from its default; no option sets it back, so repeating
  // one changes nothing.
  table["--no-current-position"] = {false, [&s](std::string_view) -> Expected<void> {
                                      s.showsCurrentPosition = false;
                                      return {};
                                    }};
  table["--no-markers"] = {false, [&s](std::string_view) -> Expected<void> {
                             s.showsMarkers = false;
                             return {};
                           }};
  table["--no-map"] = {false, [&s](std::string_view) -> Expected<void> {
                         s.forcesMapOff = true;
                         return {};
                       }};
  // Generic over `choices` because the tables differ in length and so in type. The callback
  // outlives this call: it copies the option pointer and refers to the settings field and to a
  // table with static lifetime, not to anything local.
  auto choice = [&table](const char* option, int& target, const auto& choices) {
    table[option] = {true, [option, &target, &choices](std::string_view v) -> Expected<void> {
                       VELM_TRY(target, parseChoice(option, v, choices, Spelling::anyCase));
                       return {};
                     }};
  };
  choice("--map-appearance", s.mapAppearance, kAppearanceChoices);
  choice("--map-position", s.mapPosition, kPositionChoices);
  choice("--map-size", s.mapSize, kSizeChoices);
  choice("--map-corners", s.mapCorners, kCornerChoices);
  choice("--map-opacity", s.mapOpacity, kOpacityChoices);
}

// Reads `arguments` from `first` on: options from the table and exactly one
// positional argument (the package).
Expected<std::filesystem::path> readArguments(const std::vector<std::string>& arguments,
                                              std::size_t first, const OptionTable& table,
                                              std::string_view subcommand, bool& helpAsked,
                                              std::vector<std::string>& seen) {
  std::optional<std::filesystem::path> package;
  for (std::size_t i = first; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    // Help ends the reading at once with an empty path as a success, so callers must look at
    // `helpAsked` before they use the result. An error earlier on the line is still reported
    // first, and a --help that stands where an option expects its value is taken as that value.
    if (argument == "--help" || argument == "-h") {
      helpAsked = true;
      return std::filesystem::path();
    }
    // A lone "-" is not an option here and counts as the positional argument.
    if (argument.size() > 1 && argument.starts_with("-") && argument != "-") {
      std::string_view name = argument;
      std::optional<std::string_view> inlineValue;
      // Splits at the first "=" so that the value may contain more of them: "--output=a=b" gives
      // the value "a=b". Arguments with a single dash are not split.
      if (auto eq = argument.find('='); eq != std::string_view::npos && argument.starts_with("--")) {
        name = argument.substr(0, eq);
        inlineValue = argument.substr(eq + 1);
      }
      // The table's transparent comparison lets the view be looked up without building a string.
      auto found = table.find(name);
      if (found == table.end()) {
        return failure("unknown option " + std::string(name) + " for " + std::string(subcommand) +
                       " (see velm-overlay " + std::string(subcommand) + " --help)");
      }
      std::string_view value;
      if (found->second.takesValue) {
        // Tests whether a value was attached, not whether it has text: "--output=" passes on an
        // empty value instead of swallowing the next argument.
        if (inlineValue) {
          value = *inlineValue;
        } else if (i + 1 < arguments.size()) {
          // The next argument is taken whatever it starts with, so "--offset -2" and "--output -"
          // work. Advancing `i` keeps it from being read again as an option or as the package.
          value = arguments[++i];
        } else {
          return failure(std::string(name) + " needs a value");
        }
      } else if (inlineValue) {
        return failure(std::string(name) + " takes no value");
      }
      // Applied in command-line order, so when an option with a value is repeated the last one
      // wins. The name is recorded only after its value was accepted.
      VELM_TRY_VOID(found->second.apply(value));
      seen.emplace_back(name);
      continue;
    }
    if (package) {
      return failure("unexpected argument \"" + std::string(argument) + "\" (one package only)");
    }
    package = std::filesystem::path(std::string(argument));
  }
  if (!package) return failure(std::string(subcommand) + " needs a route package");
  return *package;
}

// Needed because many fields cannot tell an absent option from one given its default value, for
// instance --time 0.
bool wasGiven(const std::vector<std::string>& seen, std::string_view option) {
  for (const auto& s : seen) {
    if (s == option) return true;
  }
  return false;
}

// Written by hand: the names have to follow the choice tables above, and the defaults the initial
// values in OverlaySettings.
constexpr std::string_view kSharedOptionsHelp =
    "  --timing clip|gpx            Route Timing: stretch the clip over the route (clip,\n"
    "                               default) or follow the GPX timestamps (gpx)\n"
    "  --offset SECONDS             Timing Offset in seconds (default 0)\n"
    "  --clip-start SECONDS         host time at which the clip starts (default 0)\n"
    "  --clip-duration SECONDS      length of the clip (default: none)\n"
    "  --no-current-position        hide the current position\n"
    "  --no-markers                 hide the start and end markers\n"
    "  --no-map                     no map background, even when the package has one\n"
    "  --map-appearance light|dark  map appearance (default light)\n"
    "  --map-position top-left|top-right|bottom-left|bottom-right|center\n"
    "                               (default top-right)\n"
    "  --map-size small|medium|large              (default medium)\n"
    "  --map-corners square|rounded|very-rounded  (default rounded)\n"
    "  --map-opacity 50|75|90|100                 (default 90)\n"
    "  Map values may also be given in any case and as the generator's parameters\n"
    "  spell them (\"Bottom Left\", \"Very Rounded\", \"90%\").\n";

constexpr std::string_view kExitStatusHelp =
    "\n"
    "Exit status: 0 on success, 1 when the package cannot be used or the output\n"
    "cannot be written, 2 when the command line cannot be understood, 130 when\n"
    "interrupted.\n";

// Declared ahead because usageText, outside the unnamed namespace, calls it before its definition.
std::string usageBody(std::string_view subcommand);

}  // namespace

// An explicit count wins over a duration, and a command with neither has 0 frames. Example: 10
// seconds at 30000/1001 is about 299.7 frames, which rounds up to 300.
std::int64_t RenderCommand::frames() const {
  if (frameCount) return *frameCount;
  if (!durationSeconds) return 0;
  const double exact = *durationSeconds * fps.value();
  const double nearest = std::round(exact);
  // Without this test, rounding could spoil exact lengths: 10.01 seconds at 30000/1001 is 300
  // frames, and a product a hair above 300 would be raised to 301 by ceil.
  if (std::abs(exact - nearest) < 1e-6) return static_cast<std::int64_t>(nearest);
  return static_cast<std::int64_t>(std::ceil(exact));
}

// Computed from the index instead of adding up a frame length, so errors do not build up over a
// long render. The multiplication comes first, so the fraction is rounded only at the division:
// frame 30 at 30000/1001 is 30 × 1001 / 30000 = 1.001 seconds after the start.
double RenderCommand::frameTime(std::int64_t index) const {
  return startSeconds + static_cast<double>(index) * static_cast<double>(fps.denominator) /
                            static_cast<double>(fps.numerator);
}

Expected<double> parseSeconds(std::string_view option, std::string_view text) {
  return parseNumber(option, text);
}

Expected<FrameSize> parseFrameSize(std::string_view text) {
  const auto x = text.find('x');
  // Replaces the message of parseWhole, which would quote only half of the size, with one that
  // shows the whole text and the expected form.
  auto bad = [&] {
    return failure("--size needs WIDTHxHEIGHT in pixels (for example 1920x1080), not \"" +
                   std::string(text) + "\"");
  };
  // Has to come before the split: with no "x", both substr calls would return the whole text, and
  // "1920" would read as 1920 by 1920.
  if (x == std::string_view::npos) return bad();
  auto width = parseWhole("--size", text.substr(0, x));
  auto height = parseWhole("--size", text.substr(x + 1));
  if (!width || !height) return bad();
  constexpr std::int64_t kLargest = 16384;
  // Tested on the 64-bit values; within these limits the casts to int below lose nothing.
  if (*width < 1 || *height < 1 || *width > kLargest || *height > kLargest) {
    return failure("--size must be between 1x1 and 16384x16384, not \"" + std::string(text) +
                   "\"");
  }
  return FrameSize{static_cast<int>(*width), static_cast<int>(*height)};
}

Expected<FrameRate> parseFrameRate(std::string_view text) {
  auto bad = [&] {
    return failure("--fps needs a positive rate such as 30, 29.97 or 30000/1001, not \"" +
                   std::string(text) + "\"");
  };
  // A fraction is kept as written and not reduced, so 60/2 and 30/1 have the same value() but
  // compare unequal. Both parts must lie between 1 and 1000000, which also rules out a zero
  // denominator.
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    auto n = parseWhole("--fps", text.substr(0, slash));
    auto d = parseWhole("--fps", text.substr(slash + 1));
    if (!n || !d || *n <= 0 || *d <= 0 || *n > 1000000 || *d > 1000000) return bad();
    return FrameRate{*n, *d};
  }
  // Tried before the decimal reading so that "30" becomes 30/1 and not 30000/1000.
  if (auto whole = parseWhole("--fps", text)) {
    if (*whole <= 0 || *whole > 1000) return bad();
    return FrameRate{*whole, 1};
  }
  auto value = parseNumber("--fps", text);
  if (!value || *value <= 0 || *value > 1000) return bad();
  // Decimal rates as thousandths: 29.97 is 29970/1000.
  const auto thousandths = static_cast<std::int64_t>(std::llround(*value * 1000));
  // A tiny positive rate can still round to nothing: 0.0004 gives 0.4 thousandths and so 0. As a
  // numerator that would make frameTime divide by zero.
  if (thousandths <= 0) return bad();
  return FrameRate{thousandths, 1000};
}

// The exit statuses are appended here, so every usage text ends with them.
std::string usageText(std::string_view subcommand) { return usageBody(subcommand) + std::string(kExitStatusHelp); }

namespace {

// A name that matches no subcommand, the empty one included, falls through to the general usage;
// "help" followed by an unknown word therefore prints that instead of failing.
std::string usageBody(std::string_view subcommand) {
  if (subcommand == "check") {
    return "Usage: velm-overlay check PACKAGE\n"
           "\n"
           "Chooses the route package as the generator's chooser does and prints its\n"
           "three status texts (Route Package, Timing Status, Map Status). When the\n"
           "package cannot be used, prints the reason first and exits with status 1.\n";
  }
  if (subcommand == "selection") {
    return "Usage: velm-overlay selection PACKAGE\n"
           "\n"
           "Chooses the route package as the generator's chooser does and prints the text\n"
           "the generator keeps in its hidden selection parameter. Hosts whose project\n"
           "files rewrite plain paths (MLT makes them relative) can store this text\n"
           "instead of the package's path.\n";
  }
  if (subcommand == "frame") {
    return "Usage: velm-overlay frame PACKAGE --time SECONDS --size WxH --output FILE [options]\n"
           "\n"
           "Renders the overlay frame at one host time. FILE ending in .raw receives the\n"
           "surface bytes as rendered (rows in memory order, width x bytes per pixel per\n"
           "row); FILE ending in .png receives an 8-bit RGBA PNG in straight alpha.\n"
           "\n"
           "  --time SECONDS               host time of the frame\n"
           "  --size WxH                   frame size in pixels\n"
           "  --format RGBA|BGRA|RGhA|RGfA surface pixel format (default RGBA)\n"
           "  --origin top-left|bottom-left  first memory row (default top-left)\n"
           "  --output FILE                .raw or .png\n" +
           std::string(kSharedOptionsHelp);
  }
  // The codec table in this text repeats the names of kCodecChoices and has to be kept in step
  // with them and with the defaults that videoCodec picks.
  if (subcommand == "render") {
    return "Usage: velm-overlay render PACKAGE --fps N (--duration S | --frames N) --size WxH\n"
           "                           --output OUT [options]\n"
           "\n"
           "Renders a sequence of overlay frames in straight-alpha RGBA, several at once on\n"
           "all cores, in order. OUT is a folder (a name without an extension, or ending in\n"
           "\"/\": numbered PNG files frame-000001.png, ...), a .mov, .mkv or .webm file, or\n"
           "- (raw RGBA frames on stdout). Video files are encoded by the ffmpeg program,\n"
           "always with alpha, with one of these codecs:\n"
           "\n"
           "  .mov   prores  ProRes 4444 (default): Kdenlive, Shotcut, DaVinci Resolve and\n"
           "                 most other editors\n"
           "         qtrle   QuickTime Animation, lossless, small and fast to encode:\n"
           "                 Kdenlive, Shotcut\n"
           "         png     PNG in MOV, lossless: Kdenlive, Shotcut\n"
           "  .mkv   ffv1    FFV1, lossless (default): Kdenlive, Shotcut\n"
           "  .webm  vp9     VP9 (default): Shotcut, web browsers\n"
           "\n"
           "  --fps N                      frames per second (30, 29.97 or 30000/1001)\n"
           "  --start SECONDS              host time of the first frame (default 0)\n"
           "  --duration SECONDS           length of the sequence\n"
           "  --frames N                   number of frames\n"
           "  --size WxH                   frame size in pixels\n"
           "  --output OUT                 folder, .mov, .mkv, .webm or -\n"
           "  --codec CODEC                prores, qtrle or png (.mov), ffv1 (.mkv), vp9 (.webm)\n"
           "  --jobs N                     frames rendered at once (default: one per core)\n" +
           std::string(kSharedOptionsHelp);
  }
  return "Usage: velm-overlay COMMAND [options]\n"
         "\n"
         "Renders route overlays of a .velmroute package without a video editor.\n"
         "\n"
         "Commands:\n"
         "  check PACKAGE      print the package's status texts\n"
         "  selection PACKAGE  print the package's selection text\n"
         "  frame PACKAGE      render one frame into a .raw or .png file\n"
         "  render PACKAGE     render a sequence into PNG files, a video file or stdout\n"
         "\n"
         "Run velm-overlay COMMAND --help for the options of a command, and\n"
         "velm-overlay --version for the version.\n";
}

}  // namespace

// Each subcommand goes through the same steps: fill the table, read the arguments, answer a help
// request, pass on a reading error, then check what the options mean together. `kind` is set last
// and tells the caller which member of the Command to use.
Expected<Command> parseCommandLine(const std::vector<std::string>& arguments) {
  Command command;
  if (arguments.empty()) return failure("no command given (see velm-overlay --help)");
  const std::string& name = arguments[0];
  if (name == "--help" || name == "-h" || name == "help") {
    command.kind = Command::Kind::help;
    // Only the word "help" takes a subcommand after it; "--help render" prints the general usage.
    command.help.text = usageText(arguments.size() > 1 && name == "help" ? arguments[1] : "");
    return command;
  }
  if (name == "--version") {
    // The version travels as help text, since both are just text to print.
    command.kind = Command::Kind::help;
    command.help.text = "velm-overlay " VELM_VERSION "\n";
    return command;
  }

  // Left empty for check and selection, so there every option but --help and -h is reported as
  // unknown.
  OptionTable table;
  bool helpAsked = false;
  std::vector<std::string> seen;
  // Settings read before the --help may remain in the returned copy; `kind` says that they do not
  // count.
  auto subcommandHelp = [&] {
    command.kind = Command::Kind::help;
    command.help.text = usageText(name);
    return command;
  };
  // Goes by the names met on the command line, not by the stored values, and reports the first
  // missing one in the order listed.
  auto requireOptions = [&](std::initializer_list<const char*> required) -> Expected<void> {
    for (const char* option : required) {
      if (!wasGiven(seen, option)) return failure(name + " needs " + std::string(option));
    }
    return {};
  };
  if (name == "check" || name == "selection") {
    auto package = readArguments(arguments, 1, table, name, helpAsked, seen);
    // Comes before the package test because a help request returns an empty path as a success,
    // which would otherwise pass for the package.
    if (helpAsked) return subcommandHelp();
    if (!package) return Unexpected(std::move(package).error());
    if (name == "check") {
      command.kind = Command::Kind::check;
      command.check.package = std::move(*package);
    } else {
      command.kind = Command::Kind::selection;
      command.selection.package = std::move(*package);
    }
    return command;
  }

  if (name == "frame") {
    // The callbacks write through this reference straight into the Command that is returned.
    FrameCommand& f = command.frame;
    addSharedOptions(table, f.settings);
    table["--time"] = numberOption("--time", f.timeSeconds);
    table["--size"] = {true, [&f](std::string_view v) -> Expected<void> {
                         VELM_TRY(f.size, parseFrameSize(v));
                         return {};
                       }};
    table["--format"] = {true, [&f](std::string_view v) -> Expected<void> {
                           VELM_TRY(int format, parseChoice("--format", v, kFormatChoices));
                           f.format = static_cast<VelmRouteOverlayPixelFormat>(format);
                           return {};
                         }};
    table["--origin"] = {true, [&f](std::string_view v) -> Expected<void> {
                           VELM_TRY(int origin, parseChoice("--origin", v, kOriginChoices));
                           f.origin = static_cast<ImageOrigin>(origin);
                           return {};
                         }};
    table["--output"] = {true, [&f](std::string_view v) -> Expected<void> {
                           f.output = std::filesystem::path(std::string(v));
                           return {};
                         }};
    auto package = readArguments(arguments, 1, table, name, helpAsked, seen);
    if (helpAsked) return subcommandHelp();
    if (!package) return Unexpected(std::move(package).error());
    // Before the extension check, so that a missing --output is reported as missing and not as a
    // wrong ending.
    VELM_TRY_VOID(requireOptions({"--time", "--size", "--output"}));
    const std::string extension = f.output.extension().string();
    // The comparison is case-sensitive, so ".PNG" is refused. An empty --output has no extension
    // and fails here too.
    if (extension != ".raw" && extension != ".png") {
      return failure("--output of frame must end in .raw or .png, not \"" + f.output.string() +
                     "\"");
    }
    command.kind = Command::Kind::frame;
    f.package = std::move(*package);
    return command;
  }

  if (name == "render") {
    RenderCommand& r = command.render;
    addSharedOptions(table, r.settings);
    table["--fps"] = {true, [&r](std::string_view v) -> Expected<void> {
                        VELM_TRY(r.fps, parseFrameRate(v));
                        return {};
                      }};
    table["--start"] = numberOption("--start", r.startSeconds);
    table["--duration"] = durationOption("--duration", r.durationSeconds);
    table["--frames"] = {true, [&r](std::string_view v) -> Expected<void> {
                           VELM_TRY(std::int64_t n, parseWhole("--frames", v));
                           if (n < 1) return failure("--frames must be at least 1");
                           r.frameCount = n;
                           return {};
                         }};
    table["--size"] = {true, [&r](std::string_view v) -> Expected<void> {
                         VELM_TRY(r.size, parseFrameSize(v));
                         return {};
                       }};
    table["--output"] = {true, [&r](std::string_view v) -> Expected<void> {
                           // Catches both "--output=" and an empty argument after the option;
                           // either would count as given in the check for required options.
                           if (v.empty()) return failure("--output needs a value");
                           r.output = std::string(v);
                           return {};
                         }};
    table["--codec"] = {true, [&r](std::string_view v) -> Expected<void> {
                          VELM_TRY(int codec, parseChoice("--codec", v, kCodecChoices));
                          r.codec = static_cast<VideoCodec>(codec);
                          return {};
                        }};
    table["--jobs"] = {true, [&r](std::string_view v) -> Expected<void> {
                         VELM_TRY(std::int64_t n, parseWhole("--jobs", v));
                         // 0 is refused although the field uses it for one job per core; leaving
                         // the option out gives that.
                         if (n < 1 || n > 1024) return failure("--jobs must be 1 ... 1024");
                         r.jobs = static_cast<int>(n);
                         return {};
                       }};
    auto package = readArguments(arguments, 1, table, name, helpAsked, seen);
    if (helpAsked) return subcommandHelp();
    if (!package) return Unexpected(std::move(package).error());
    VELM_TRY_VOID(requireOptions({"--fps", "--size", "--output"}));
    const bool duration = wasGiven(seen, "--duration");
    const bool frames = wasGiven(seen, "--frames");
    // Equal means both or neither was given. Past this line exactly one of the two is set, which
    // the frame arithmetic below relies on when it reads the duration.
    if (duration == frames) return failure("render needs either --duration or --frames");
    // Fails on an extension that no output kind covers, so a bad name is reported before the
    // package is opened.
    VELM_TRY(const OutputKind kind, outputKind(r.output));
    if (r.codec) {
      // Only the check matters and the result is dropped. Without --codec the field stays empty,
      // and the default is left to be chosen later.
      VELM_TRY_VOID(videoCodec(kind, r.codec));
    }
    // Checked before frames() converts the count to an integer.
    const double wanted = r.frameCount ? static_cast<double>(*r.frameCount)
                                       : *r.durationSeconds * r.fps.value();
    // Negated so that a count that is not a number fails too, as every comparison with NaN is
    // false. Example: 4000000 seconds at 30 frames per second would be 120000000 frames and is
    // refused.
    if (!(wanted <= static_cast<double>(kMaximumFrameCount))) {
      char text[64];
      // Six significant digits keep even a huge count short, 120000000 as 1.2e+08, and well within
      // the buffer.
      std::snprintf(text, sizeof text, "%.6g", wanted);
      return failure("render makes at most " + std::to_string(kMaximumFrameCount) +
                     " frames, and this one would make " + text);
    }
    command.kind = Command::Kind::render;
    r.package = std::move(*package);
    return command;
  }

  // Reached only when no branch above has returned, so a new subcommand needs its own branch and
  // its name in this message.
  return failure("unknown command \"" + name + "\" (expected check, selection, frame or render)");
}

}  // namespace velm::overlay_cli

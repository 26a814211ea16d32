/*
 * Parses the folder options, builds an FxPlugInstallationService from them and turns its answers
 * into printed lines and an exit status. Both commands start alike: parseFolderOptions yields
 * folders, a help request or an error, and the last two are dealt with before a service is made.
 * plugin-status then prints from one inspection, while register-plugin gives the service a
 * launcher and learns the result through a callback. No state is kept between calls.
 */
#include "velm/cli/plugin_commands.h"

#include <optional>
#include <ostream>
#include <string>

#include "option_value_p.h"
#include "velm/cli/velm_walk.h"
#include "velm/installation/fxplug_installation.h"
#include "velm/installation/installation_texts.h"

namespace velm::cli {

namespace {

namespace fs = std::filesystem;
using State = FxPlugInstallationInspection::State;

// The state names listed here have to agree with what installation::stateName prints.
constexpr std::string_view kPluginStatusHelp =
    R"(Usage: velm-walk plugin-status [--applications-folder DIR] [--templates-folder DIR]

Checks whether the route overlay generator is installed where Kdenlive, Shotcut
and the other frei0r hosts find it, and prints one line for the plug-in and one
for the Kdenlive generator template: the state, what it means and the path
checked. The plug-in is the frei0r module in the wrapper folder
DIR/route-overlay/plugins/velm_route_overlay.so, loaded to read its name; the
template is the generator description velm_route_overlay.xml in the templates
folder, which must be well-formed and name every parameter of the module.
Nothing is changed.

Plug-in states: ready, notInstalled (no wrapper folder), incomplete (no module
in it), invalidPluginIdentifier (the module does not load or has another name;
the name follows when there is one). Template states: ready, notInstalled,
invalid.

Options:
  --applications-folder DIR  The folder holding route-overlay/ (default: the
                             lib/velm-walk folder of this program's install
                             prefix).
  --templates-folder DIR     Kdenlive's generators folder (default:
                             $XDG_DATA_HOME/kdenlive/generators, else
                             ~/.local/share/kdenlive/generators).
  -h, --help                 Show this help and exit.

Exit status: 0 when both are ready, 1 when not, 2 when the command line cannot
be understood.
)";

constexpr std::string_view kRegisterPluginHelp =
    R"(Usage: velm-walk register-plugin [--applications-folder DIR]

Does what "Register or Repair Plugin" does in the importer: checks that the
plug-in in the wrapper folder DIR/route-overlay is ready, then starts the
wrapper (velm-route-overlay --no-window), which links the frei0r modules into
~/.frei0r-1/lib and the Kdenlive generator and effect into
$XDG_DATA_HOME/kdenlive/, and prints what it did. Files that Velm
Walk did not make are never replaced. Quit and reopen Kdenlive or Shotcut
afterwards.

Options:
  --applications-folder DIR  The folder holding route-overlay/ (default: the
                             lib/velm-walk folder of this program's install
                             prefix).
  -h, --help                 Show this help and exit.

Exit status: 0 when the plug-in was registered, 1 when the installation is not
ready or the wrapper failed, 2 when the command line cannot be understood.
)";

struct FolderOptions {
  std::optional<fs::path> applications;
  std::optional<fs::path> templates;
  bool help = false;
  std::string error;
};

// Reads `--applications-folder DIR` (and `--templates-folder DIR` when
// `withTemplates`), also in the `--name=DIR` form.
FolderOptions parseFolderOptions(std::span<const std::string_view> arguments, bool withTemplates) {
  FolderOptions parsed;
  auto fail = [&](std::string message) {
    parsed.error = std::move(message);
    return parsed;
  };
  // Stops at the first help request or error, so at most one of the two is set: "--help --bogus"
  // shows the help, "--bogus --help" reports the unknown argument.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      parsed.help = true;
      return parsed;
    }
    std::string_view name = "--applications-folder";
    std::optional<fs::path>* target = &parsed.applications;
    // optionValue moves i past a separate value, so the loop does not read a folder as an option.
    // When nothing matches, i stays where it was and the second name can be tried on the same
    // argument.
    OptionValue folder = optionValue(arguments, i, name);
    if (!folder.matched && withTemplates) {
      name = "--templates-folder";
      target = &parsed.templates;
      folder = optionValue(arguments, i, name);
    }
    // Without withTemplates, --templates-folder ends up here too, so register-plugin rejects it as
    // unknown.
    if (!folder.matched) return fail("unknown argument '" + std::string(argument) + "'.");
    // name is the option tried last, hence the matched one. "--applications-folder" at the end of
    // the line gives no value and "--applications-folder=" an empty one; both fail here.
    if (!folder.value || folder.value->empty()) return fail(std::string(name) + " needs a folder.");
    if (*target) return fail(std::string(name) + " may be given only once.");
    *target = fs::path(*folder.value);
  }
  return parsed;
}

// Starts from the default folders and replaces just those given on the command line. The launcher
// stays null for plugin-status, which inspects and registers nothing.
FxPlugInstallationService makeService(const FolderOptions& options,
                                      std::shared_ptr<ApplicationLauncher> launcher = nullptr) {
  FxPlugInstallationService service = FxPlugInstallationService::withDefaultFolders(std::move(launcher));
  if (options.applications) service.applicationsDirectory = *options.applications;
  if (options.templates) service.motionTemplatesDirectory = *options.templates;
  return service;
}

int usage(std::string_view command, const std::string& error, std::ostream& err) {
  err << "velm-walk " << command << ": " << error << '\n'
      << "Try 'velm-walk " << command << " --help' for more information.\n";
  return kExitUsage;
}

}  // namespace

std::string_view pluginStatusHelp() { return kPluginStatusHelp; }
std::string_view registerPluginHelp() { return kRegisterPluginHelp; }

int runPluginStatus(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err) {
  const FolderOptions options = parseFolderOptions(arguments, true);
  if (options.help) {
    out << kPluginStatusHelp;
    return kExitSuccess;
  }
  if (!options.error.empty()) return usage("plugin-status", options.error, err);

  // One inspection feeds the texts, both lines and the exit status, so they describe the same
  // moment even if the folders change meanwhile.
  const FxPlugInstallationInspection inspection = makeService(options).inspect();
  const installation::InstallationTexts texts = installation::installationTexts(inspection);
  // The path whose check decided: the wrapper folder when there is none.
  const fs::path& pluginChecked =
      inspection.state.kind() == State::Case::notInstalled ? inspection.wrapperURL : inspection.pluginURL;
  out << "plugin " << installation::stateName(inspection.state.kind());
  // The line reads: plugin STATE "NAME": TEXT (PATH). Without an identifier the quoted part is
  // dropped.
  if (inspection.state.identifier()) out << " \"" << *inspection.state.identifier() << '"';
  out << ": " << texts.pluginLine.text << " (" << pluginChecked.string() << ")\n";
  out << "template " << installation::stateName(inspection.motionTemplateState) << ": " << texts.templateLine.text
      << " (" << inspection.motionTemplateURL.string() << ")\n";
  // Pushes both lines out before the hint goes to err, which keeps them in order when the two
  // streams share a terminal.
  out.flush();
  if (texts.hint) err << texts.hint->text << '\n';
  return inspection.isComplete() ? kExitSuccess : kExitFailure;
}

int runRegisterPlugin(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err) {
  const FolderOptions options = parseFolderOptions(arguments, false);
  if (options.help) {
    out << kRegisterPluginHelp;
    return kExitSuccess;
  }
  if (!options.error.empty()) return usage("register-plugin", options.error, err);

  // The wrapper writes its report to the same streams.
  out.flush();
  // Text still buffered here could otherwise appear after the wrapper's report.
  err.flush();
  // Stays a failure unless the callback reports success.
  int status = kExitFailure;
  // The callback uses status, out and err by reference, and status is read right after this
  // statement, so the callback has to run before registerInstalledPlugin returns. The service is a
  // temporary that ends with the statement.
  makeService(options, std::make_shared<ProgramLauncher>(std::vector<std::string>{"--no-window"}))
      .registerInstalledPlugin([&](Expected<void> outcome) {
        if (outcome) {
          out << installation::registrationSucceededMessage() << '\n';
          status = kExitSuccess;
        } else {
          err << outcome.error().message << '\n';
        }
      });
  out.flush();
  // A message that could not be written, as on a full disk, turns even a successful registration
  // into exit status 1.
  return out ? status : kExitFailure;
}

}  // namespace velm::cli

// palvo: the mixer on the command line.
//
//   palvo [--board NAME] [--usb-id VID:PID] [--registry DIR] [--requests] [--json] [--echo]
//         [COMMAND]
//
// The board is the device port NAME; without --board, "sim" on POSIX and
// "ezusb" on Windows unless PALVO_BOARD names another.
//
// Standard output carries the board traffic (every command as the board
// received it, or with --requests every bulk request), each line as it
// happens, and, on lines that begin with "# ", what statements show the
// operator (a JSON status on a line of its own). Messages and the prompt of
// an interactive session go to standard error.
//
// Ctrl-C and SIGTERM (on Windows the console's Ctrl-C, Ctrl-Break and close
// events) end the run where it waits, as its end would: the board gets its
// shutdown, and the exit status says what ended it (see stop_requests.h).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/builtin_ports.h"
#include "board/sim_board.h"
#include "cli/command_line.h"
#include "statements/line_output.h"
#include "statements/message_text.h"
#include "cli/panel.h"
#include "statements/registry_setup.h"
#include "statements/scene_session.h"
#include "statements/script.h"
#include "cli/stop_requests.h"
#include "cli/terminal.h"
#include "cli/traffic.h"
#include "model/mixer.h"
#include "remote/access.h"
#include "remote/server.h"
#include "platform/file_registry.h"
#include "platform/scratch_registry.h"
#include "platform/system_text.h"

namespace {

using palvo::CommandLine;
using palvo::kExitCouldNotStart;

// The demo's show, narrated on "# " lines. @DIR@ is the demo's scratch folder.
const char* const kDemoScript[] = {
    "# Output 1 takes input 3 on layer 1, layer 2 goes to half level",
    "input 1 1 3",
    "level 1 2 50",
    "# Output 2 shows layer 2 alone, with the program keyed over it",
    "route 2 2",
    "keyer 2 on",
    "# A fade of 30 frames; a new effect presets the End levels",
    "effect fade",
    "duration 30",
    "# Scrub the transition: frames 10 and 20",
    "frame 10",
    "frame 20",
    "# Run it on the board, then swap the outputs",
    "play",
    "swap",
    "# The board switches to free-running PAL",
    "genlock free-run",
    "standard pal",
    "# Save the transition, change it, and read it back",
    "save @DIR@/show.pvs",
    "effect cut",
    "load @DIR@/show.pvs",
    "# The board's registers",
    "regs read",
    "# A host scene with two effects on its timeline: the fade at frame 10,",
    "# a cut at frame 50; the host reads the scene, previews it, plays it out",
    "scene add 10",
    "effect cut",
    "scene add 50",
    "scene read",
    "scene preview 20",
    "scene play 0 60",
    "show",
};

// The device port `options` names; null after reporting an unknown name.
std::unique_ptr<palvo::DevicePort> ChooseBoard(const CommandLine& options) {
  std::unique_ptr<palvo::DevicePort> port = palvo::CreateDevicePort(options.boardName);
  if (port) return port;
  std::cerr << "palvo: unknown board " << palvo::Quoted(options.boardName);
  if (options.boardOrigin == palvo::kBoardVariable) std::cerr << " in " << palvo::kBoardVariable;
  std::cerr << " (available:";
  for (const std::string& name : palvo::DevicePortNames()) std::cerr << ' ' << name;
  std::cerr << ")\n";
  return nullptr;
}

// The demo keeps its settings in a scratch folder unless told otherwise, so
// that it neither reads nor changes the user's own; the folder goes when the
// demo ends. False after reporting a folder that cannot be created.
bool CreateDemoScratch(CommandLine* options, std::optional<palvo::ScratchDirectory>* scratch) {
  std::error_code ec;
  scratch->emplace("palvo-demo", std::filesystem::path(), ec);
  if (ec) {
    std::cerr << "palvo: cannot create a scratch folder: " << ec.message() << '\n';
    return false;
  }
  if (options->registryDir.empty()) options->registryDir = palvo::FilePathToUtf8((*scratch)->Path());
  return true;
}

// The folder --registry names; empty without one. The arguments are UTF-8
// without NUL, so every one names a path.
std::filesystem::path RegistryFolder(const CommandLine& options) {
  return palvo::FilePathFromUtf8(options.registryDir).value_or(std::filesystem::path());
}

// Settings in DIR/user.reg and DIR/machine.reg, installed as the registry
// while it lives; null (the default registry stays) without a folder.
std::unique_ptr<palvo::FileRegistry> InstallFileRegistry(const std::filesystem::path& dir) {
  if (dir.empty()) return nullptr;
  auto paths = palvo::FileRegistry::PathsInDirectory(dir);
  auto registry = std::make_unique<palvo::FileRegistry>(paths.user, paths.machine);
  palvo::InstallRegistry(registry.get());
  return registry;
}

// How the operator creates the machine key of the registry in use.
std::string InitMachineCommand(const CommandLine& options) {
  if (options.registryDir.empty()) return "palvo init-machine";
  return "palvo --registry " + options.registryDir + " init-machine";
}

// `palvo boards`: every port, the default marked, and under each port that
// can list them the boards it sees.
int PrintBoards(const CommandLine& options) {
  for (const palvo::BuiltinPort& port : palvo::BuiltinPorts()) {
    std::string name = port.name;
    if (name == options.boardName) name += " *";
    name.resize(std::max<std::size_t>(name.size() + 2, 10), ' ');
    std::cout << name << port.what << '\n';
    if (port.describe)
      for (const std::string& line : port.describe()) std::cout << "          " << line << '\n';
  }
  std::cout << "(* the port used without --board)" << std::endl;
  return 0;
}

// Creates the machine key in the machine file of the registry's folder.
int InitMachine(const CommandLine& options) {
  const std::optional<palvo::FileRegistryPaths> files = palvo::RegistryFiles(RegistryFolder(options));
  if (!files) {
    std::cerr << "palvo: init-machine: this system keeps the settings in its own registry, "
                 "whose machine key the installer creates; give --registry DIR to create it in "
                 "DIR/machine.reg\n";
    return kExitCouldNotStart;
  }
  std::string message;
  if (!palvo::CreateMachineKey(*files, &message)) {
    std::cerr << "palvo: init-machine: " << message << '\n';
    return kExitCouldNotStart;
  }
  std::cout << "# " << message << std::endl;
  return 0;
}

// Runs the demo's show line by line, each echoed after "# > ", narration
// as it is; stops at a malformed line. Returns the exit status as RunStream
// does.
int RunDemo(palvo::ScriptRunner& runner, palvo::LineOutput& out,
            const std::filesystem::path& scratch) {
  int status = 0;
  int number = 1;
  for (const char* line : kDemoScript) {
    if (runner.StopRequested()) break;
    std::string text = line;
    if (auto at = text.find("@DIR@"); at != std::string::npos)
      text.replace(at, 5, palvo::FilePathToUtf8(scratch));
    if (text.rfind("# ", 0) == 0) {
      out.Line(text);
    } else {
      auto outcome = runner.RunLine(text, "demo:" + std::to_string(number));
      if (outcome == palvo::ScriptRunner::Outcome::Malformed) {
        status = 2;
        break;
      }
      if (outcome == palvo::ScriptRunner::Outcome::Refused && status == 0) status = 1;
    }
    ++number;
  }
  out.Line("# Shut-down");
  return status;
}

// The panel's statements, then the panel itself until it is closed. A
// malformed statement or `quit` stops the run before the panel appears; a
// refused statement is reported and leaves status 1 once the panel has closed.
int RunPanel(const CommandLine& options, std::istream& file, std::istream& input,
             palvo::ScriptRunner& runner, CVelMixer& mixer) {
  int status = 0;
  if (!options.script.empty()) {
    status = options.script == "-" ? runner.RunStream(input, "stdin")
                                   : runner.RunStream(file, options.script);
    if (status == 2 || runner.QuitRequested() || runner.StopRequested()) return status;
  }
  const int panel = palvo::RunOperatorPanel(mixer, std::cerr);
  return panel != 0 ? panel : status;
}

// Serves remote control (docs/remote.md) until a stop request, then says
// goodbye to every client; the mixer shuts down after, as a run's end does.
int Serve(const CommandLine& options, CVelMixer& mixer, palvo::SimBoard* sim,
          palvo::SceneSession& scene, const palvo::ScriptRunner::Settings& statements) {
  palvo::ServerSettings settings;
  settings.listen = options.listen;
  settings.statements = statements;
  if (!options.tokenFile.empty()) {
    std::optional<std::filesystem::path> file = palvo::FilePathFromUtf8(options.tokenFile);
    if (!file) {
      std::cerr << "palvo: serve: no file can have the name given to --token-file\n";
      return kExitCouldNotStart;
    }
    settings.tokenFile = *file;
  }
  if (options.showToken) {
    const std::filesystem::path file = !settings.tokenFile.empty()
                                           ? settings.tokenFile
                                           : palvo::remote::DefaultTokenFile(statements.registryFiles);
    std::string why;
    if (!palvo::remote::LoadOrCreateToken(file, &settings.token, &why)) {
      std::cerr << "palvo: serve: " << why << '\n';
      return kExitCouldNotStart;
    }
  }
  palvo::Server server(mixer, sim, &scene, settings);
  std::string why;
  if (!server.Start(&why)) {
    std::cerr << "palvo: " << why << '\n';
    return kExitCouldNotStart;
  }
  if (options.showToken) std::cout << "# token " << settings.token << std::endl;
  std::cerr << "palvo: serving on " << server.Address() << std::endl;
  while (!palvo::StopRequested()) palvo::AwaitStopRequest(std::chrono::seconds(1));
  server.Stop();
  return 0;
}

// Starts the mixer on `port`, runs the command and shuts the mixer down
// again. Returns the exit status. `input` is standard input.
int Run(const CommandLine& options, std::istream& file, std::istream& input,
        palvo::DevicePort& port, palvo::SimBoard* sim, palvo::LineOutput& out,
        const std::filesystem::path& scratch) {
  const bool demo = options.command == CommandLine::Command::Demo;
  if (demo) out.Line("# Start-up: the mixer reads its setup and brings the board up");
  CVelMixer mixer(nullptr, &port);
  palvo::StopAwareClock clock;
  palvo::SceneSession scene(mixer, &clock);
  palvo::ScriptRunner::Settings settings;
  settings.json = options.json;
  settings.echo = options.echo || demo;
  settings.registryFiles = palvo::RegistryFiles(RegistryFolder(options));
  settings.initMachineCommand = InitMachineCommand(options);
  settings.stopRequested = palvo::StopRequested;
  palvo::ScriptRunner runner(mixer, sim, out, std::cerr, &scene, settings);
  switch (options.command) {
    case CommandLine::Command::Demo:
      return RunDemo(runner, out, scratch);
    case CommandLine::Command::Session:
      return runner.RunSession(input, "stdin");
    case CommandLine::Command::Status:
      return runner.RunLine("status", "status") == palvo::ScriptRunner::Outcome::Ok ? 0 : 1;
    case CommandLine::Command::Script:
      if (options.script == "-") return runner.RunStream(input, "stdin");
      return runner.RunStream(file, options.script);
    case CommandLine::Command::Panel:
      return RunPanel(options, file, input, runner, mixer);
    case CommandLine::Command::Serve:
      return Serve(options, mixer, sim, scene, settings);
    case CommandLine::Command::InitMachine:
    case CommandLine::Command::Boards:
      break;
  }
  return kExitCouldNotStart;
}

}  // namespace

int main(int argc, char** argv) {
  palvo::RegisterBuiltinPorts();
  CommandLine options;
  // File names and every other argument as UTF-8 text, whatever the system
  // hands `argv` in.
  std::vector<std::string> args;
  if (int bad = 0; !palvo::ProgramArguments(argc, argv, &args, &bad)) {
    if (bad > 0)
      std::cerr << "palvo: argument " << bad << " is not Unicode text\n";
    else
      std::cerr << "palvo: cannot read the command line\n";
    return kExitCouldNotStart;
  }
  if (std::optional<int> status = palvo::ParseCommandLine(
          args, palvo::StandardInputIsTerminal(), &options, std::cout, std::cerr))
    return *status;
  palvo::CatchStopRequests();
  if (options.usbId) palvo::SetUsbIdOverride(options.usbId);
  if (options.command == CommandLine::Command::Boards) return PrintBoards(options);
  if (options.command == CommandLine::Command::InitMachine) return InitMachine(options);
  if (options.command == CommandLine::Command::Panel && !palvo::OperatorPanelAvailable(std::cerr))
    return kExitCouldNotStart;

  // A script that cannot be read stops the run before the board is touched.
  std::ifstream file;
  const bool readsFile = options.command == CommandLine::Command::Script ||
                         (options.command == CommandLine::Command::Panel && !options.script.empty());
  if (readsFile && options.script != "-") {
    std::string why;
    if (!palvo::OpenScript(options.script, &file, &why)) {
      std::cerr << "palvo: cannot read the script " << palvo::QuotedPath(options.script) << ": "
                << why << '\n';
      return kExitCouldNotStart;
    }
  }
  std::unique_ptr<palvo::DevicePort> port = ChooseBoard(options);
  if (!port) return kExitCouldNotStart;
  auto* sim = dynamic_cast<palvo::SimBoard*>(port.get());

  std::optional<palvo::ScratchDirectory> scratch;
  if (options.command == CommandLine::Command::Demo && !CreateDemoScratch(&options, &scratch))
    return kExitCouldNotStart;
  std::unique_ptr<palvo::FileRegistry> registry = InstallFileRegistry(RegistryFolder(options));
  palvo::LineOutput out(std::cout);
  std::optional<palvo::TrafficPrinter> traffic;
  if (sim) traffic.emplace(*sim, options.requests, out);

  palvo::StandardInputBuffer inputBuffer;
  std::istream input(&inputBuffer);
  int status = Run(options, file, input, *port, sim, out,
                   scratch ? scratch->Path() : std::filesystem::path());
  traffic.reset();
  if (palvo::StopRequested()) {
    std::cerr << "palvo: ended by " << palvo::StopRequestName() << '\n';
    status = palvo::StopExitStatus();
  }
  if (registry) palvo::InstallRegistry(nullptr);
  return status;
}

// palvo: the mixer on the command line.
//
//   palvo [--board NAME] [--registry DIR] [--requests] COMMAND
//
// The board is the device port NAME; without --board, "sim" on POSIX and
// "ezusb" on Windows unless PALVO_BOARD names another.
//
// Standard output carries the board traffic (every command as the board
// received it, or with --requests every bulk request) and, on lines that begin
// with "# ", what statements show the operator. Messages go to standard error.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/builtin_ports.h"
#include "board/sim_board.h"
#include "cli/scene_session.h"
#include "cli/script.h"
#include "model/mixer.h"
#include "platform/file_registry.h"
#include "platform/scratch_registry.h"

namespace {

constexpr int kExitUsage = 2;

void PrintUsage(std::ostream& s) {
  s << "usage: palvo [--board NAME] [--registry DIR] [--requests] COMMAND\n"
       "\n"
       "commands:\n"
       "  demo        start the mixer and run a short show on the board\n"
       "  run FILE    run statements from FILE, one a line ('-' reads standard input)\n"
       "\n"
       "options:\n"
       "  --board NAME     device port to use (default: "
    << palvo::DefaultBoardName() << "; available:";
  for (const std::string& name : palvo::DevicePortNames()) s << ' ' << name;
  s << ")\n"
       "  --registry DIR   keep settings in DIR/user.reg and DIR/machine.reg\n"
       "                   (also PALVO_REGISTRY_DIR)\n"
       "  --requests       print every bulk request instead of every command\n"
       "\n"
       "statements:\n";
  for (const std::string& line : palvo::ScriptRunner::Usage()) s << "  " << line << '\n';
}

bool IsText(const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t b : bytes)
    if (b < 0x20 || b > 0x7E) return false;
  return !bytes.empty();
}

// One line per bulk request: direction and pipe, bytes transferred of bytes
// asked, then the bytes (as text when they are printable, else as hex).
std::string RequestLine(const palvo::SimRequest& r) {
  std::string line = (r.direction == palvo::SimDirection::Write ? "write " : "read ") +
                     std::to_string(r.pipe) + " " + std::to_string(r.transferred) + "/" +
                     std::to_string(r.requested) + (r.ok ? "" : " failed");
  std::vector<std::uint8_t> moved(r.bytes.begin(),
                                  r.bytes.begin() + std::min<std::size_t>(r.transferred, r.bytes.size()));
  if (!moved.empty()) line += " " + (IsText(moved) ? std::string(moved.begin(), moved.end()) : palvo::HexBytes(moved.data(), moved.size()));
  return line;
}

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

// What the command line asks for.
struct Options {
  std::string boardName;
  // Where boardName came from ("--board", "default" or kBoardVariable), for
  // messages.
  std::string boardOrigin;
  std::string registryDir;
  bool requests = false;
  bool demo = false;
  // Without demo: the script to run, "-" for standard input.
  std::string script;
};

// Reads the options and the command into `options`. Returns the exit status
// when the program stops here: after the help, or after a usage error it has
// reported.
std::optional<int> ParseCommandLine(int argc, char** argv, Options* options) {
  options->boardName = palvo::DefaultBoardName(&options->boardOrigin);
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--board" || arg == "--registry") {
      if (i + 1 >= argc) {
        std::cerr << "palvo: " << arg << " needs a value\n";
        return kExitUsage;
      }
      (arg == "--board" ? options->boardName : options->registryDir) = argv[++i];
      if (arg == "--board") options->boardOrigin = "--board";
    } else if (arg == "--requests") {
      options->requests = true;
    } else if (arg == "-h" || arg == "--help") {
      PrintUsage(std::cout);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      std::cerr << "palvo: unknown option '" << arg << "'\n";
      PrintUsage(std::cerr);
      return kExitUsage;
    } else {
      rest.push_back(arg);
    }
  }
  if (rest.empty()) {
    PrintUsage(std::cerr);
    return kExitUsage;
  }
  const std::string& command = rest[0];
  options->demo = command == "demo";
  if (!(options->demo && rest.size() == 1) && !(command == "run" && rest.size() == 2)) {
    std::cerr << "palvo: unknown command '" << command << "'\n";
    PrintUsage(std::cerr);
    return kExitUsage;
  }
  if (!options->demo) options->script = rest[1];
  return std::nullopt;
}

// Opens the script file `options` names, unless it is standard input or
// there is none. False after reporting a file that cannot be read.
bool OpenScript(const Options& options, std::ifstream* file) {
  if (options.demo || options.script == "-") return true;
  file->open(options.script, std::ios::binary);
  if (*file) return true;
  std::cerr << "palvo: cannot open '" << options.script << "'\n";
  return false;
}

// The device port `options` names; null after reporting an unknown name.
std::unique_ptr<palvo::DevicePort> ChooseBoard(const Options& options) {
  std::unique_ptr<palvo::DevicePort> port = palvo::CreateDevicePort(options.boardName);
  if (port) return port;
  std::cerr << "palvo: unknown board '" << options.boardName << "'";
  if (options.boardOrigin == palvo::kBoardVariable) std::cerr << " in " << palvo::kBoardVariable;
  std::cerr << " (available:";
  for (const std::string& name : palvo::DevicePortNames()) std::cerr << ' ' << name;
  std::cerr << ")\n";
  return nullptr;
}

// The demo keeps its settings in a scratch folder unless told otherwise, so
// that it neither reads nor changes the user's own; the folder goes when the
// demo ends. False after reporting a folder that cannot be created.
bool CreateDemoScratch(Options* options, std::optional<palvo::ScratchDirectory>* scratch) {
  std::error_code ec;
  scratch->emplace("palvo-demo", std::filesystem::path(), ec);
  if (ec) {
    std::cerr << "palvo: cannot create a scratch folder: " << ec.message() << '\n';
    return false;
  }
  if (options->registryDir.empty()) options->registryDir = (*scratch)->Path().string();
  return true;
}

// Settings in DIR/user.reg and DIR/machine.reg, installed as the registry
// while it lives; null (the default registry stays) without a folder.
std::unique_ptr<palvo::FileRegistry> InstallFileRegistry(const std::string& dir) {
  if (dir.empty()) return nullptr;
  auto paths = palvo::FileRegistry::PathsInDirectory(dir);
  auto registry = std::make_unique<palvo::FileRegistry>(paths.user, paths.machine);
  palvo::InstallRegistry(registry.get());
  return registry;
}

// Prints what reaches the simulated board on standard output: every command
// (a register write's bytes on the next line), or every bulk request.
void PrintTraffic(palvo::SimBoard* sim, bool requests) {
  if (!sim) return;
  // Scene effects reach the board from the watcher thread too; each piece
  // of traffic is printed whole.
  static std::mutex printing;
  if (requests) {
    sim->onRequest = [](const palvo::SimRequest& r) {
      std::lock_guard<std::mutex> guard(printing);
      std::cout << RequestLine(r) << '\n';
    };
  } else {
    sim->onCommand = [](const palvo::SimCommand& c) {
      std::lock_guard<std::mutex> guard(printing);
      std::cout << c.text << '\n';
      if (!c.payload.empty())
        std::cout << palvo::HexBytes(c.payload.data(), c.payload.size()) << '\n';
    };
  }
}

// Runs the demo's show line by line, each echoed after "# > ", narration
// as it is; stops at a malformed line. Returns the exit status as RunStream
// does.
int RunDemo(palvo::ScriptRunner& runner, const std::filesystem::path& scratch) {
  std::ostringstream script;
  for (const char* line : kDemoScript) {
    std::string text = line;
    if (auto at = text.find("@DIR@"); at != std::string::npos)
      text.replace(at, 5, scratch.string());
    script << text << '\n';
  }
  std::istringstream in(script.str());
  std::string line;
  int status = 0;
  for (int number = 1; std::getline(in, line) && status != 2; ++number) {
    if (line.rfind("# ", 0) == 0) {
      std::cout << line << '\n';
      continue;
    }
    std::cout << "# > " << line << '\n';
    auto outcome = runner.RunLine(line, "demo:" + std::to_string(number));
    if (outcome == palvo::ScriptRunner::Outcome::Malformed) status = 2;
    if (outcome == palvo::ScriptRunner::Outcome::Refused && status == 0) status = 1;
  }
  std::cout << "# Shut-down\n";
  return status;
}

// Starts the mixer on `port`, runs the demo or the script and shuts the
// mixer down again. Returns the exit status.
int Run(const Options& options, std::istream& file, palvo::DevicePort& port, palvo::SimBoard* sim,
        const std::filesystem::path& scratch) {
  if (options.demo) std::cout << "# Start-up: the mixer reads its setup and brings the board up\n";
  CVelMixer mixer(nullptr, &port);
  palvo::SceneSession scene(mixer);
  palvo::ScriptRunner runner(mixer, sim, std::cout, std::cerr, &scene);
  if (options.demo) return RunDemo(runner, scratch);
  if (options.script == "-") return runner.RunStream(std::cin, "stdin");
  return runner.RunStream(file, options.script);
}

}  // namespace

int main(int argc, char** argv) {
  palvo::RegisterBuiltinPorts();
  Options options;
  if (std::optional<int> status = ParseCommandLine(argc, argv, &options)) return *status;

  // A script that cannot be read stops the run before the board is touched.
  std::ifstream file;
  if (!OpenScript(options, &file)) return 1;
  std::unique_ptr<palvo::DevicePort> port = ChooseBoard(options);
  if (!port) return kExitUsage;
  auto* sim = dynamic_cast<palvo::SimBoard*>(port.get());

  std::optional<palvo::ScratchDirectory> scratch;
  if (options.demo && !CreateDemoScratch(&options, &scratch)) return 1;
  std::unique_ptr<palvo::FileRegistry> registry = InstallFileRegistry(options.registryDir);
  PrintTraffic(sim, options.requests);

  const int status =
      Run(options, file, *port, sim, scratch ? scratch->Path() : std::filesystem::path());
  std::cout.flush();
  if (registry) palvo::InstallRegistry(nullptr);
  return status;
}

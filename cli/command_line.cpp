/*
 * Turns the program's arguments into a filled CommandLine, or into an exit status when the run
 * ends at the command line. Parsing is one pass from left to right that stores options and sets
 * bare words aside; the first bare word is then matched as the command and the number of words
 * after it is checked. Nothing is applied here: main acts on the stored values afterwards, and
 * calls OpenScript for a script file before it creates the device port. The help and the
 * unknown-command message draw on one table of commands, while the matching itself is a separate
 * chain of comparisons.
 */
#include "cli/command_line.h"

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "board/builtin_ports.h"
#include "statements/message_text.h"
#include "statements/script.h"
#include "platform/system_text.h"

namespace palvo {

namespace {

// The commands, as the help lists them.
struct CommandRow {
  // The bare command word, used for the list and the nearest-name suggestion when a command is
  // unknown; the help prints `usage` instead.
  const char* name;
  const char* usage;
  const char* what;
};
// A new command needs a row here for the help and the suggestions, and also a branch in
// ParseCommandLine, which does not consult this table to choose the command.
const CommandRow kCommands[] = {
    {"demo", "demo", "start the mixer and run a short show on the board"},
    {"run", "run FILE", "run statements from FILE, one a line ('-' reads standard input)"},
    {"panel", "panel [FILE]", "run FILE's statements, then the operator panel (Windows)"},
    {"status", "status", "start the mixer and print what it holds"},
    {"boards", "boards", "list the device ports and the boards each of them sees"},
    {"serve", "serve", "start the mixer and serve remote control until Ctrl-C (docs/remote.md)"},
    {"init-machine", "init-machine",
     "create the machine key in the registry's machine file, as an installer would"},
    {"help", "help [STATEMENT]", "this help, or the usage of one statement"},
};

// `rest` still holds the command at index 0, so `expected` counts it too: 1 means no arguments, 2
// means at most one. For "status now", size 2 exceeds 1 and rest[1], "now", is reported as the
// first surplus word.
bool Unexpected(const std::string& command, const std::vector<std::string>& rest,
                std::size_t expected, std::ostream& err) {
  if (rest.size() <= expected) return false;
  err << "palvo: " << command << " takes " << (expected == 1 ? "no arguments" : "one argument")
      << "; " << Quoted(rest[expected]) << " is one too many\n";
  return true;
}

}  // namespace

void PrintUsage(std::ostream& s) {
  s << "usage: palvo [--board NAME] [--usb-id VID:PID] [--registry DIR] [--requests] [--json]\n"
       "             [--echo] [COMMAND]\n"
       "       palvo [OPTIONS] serve [--listen ADDR:PORT] [--token-file FILE] [--show-token]\n"
       "\n"
       "commands:\n";
  for (const CommandRow& row : kCommands) {
    std::string usage = row.usage;
    // Pads to column 18 but keeps at least two spaces after a longer usage: "demo" gives max(6,
    // 18) = 18, while a usage of 17 characters would give 19.
    usage.resize(std::max<std::size_t>(usage.size() + 2, 18), ' ');
    s << "  " << usage << row.what << '\n';
  }
  s << "  (none)            on a terminal, an interactive session (as 'run -' there)\n"
       "\n"
       "options:\n"
       "  --board NAME     device port to use (default: "
    << DefaultBoardName() << "; available:";
  for (const std::string& name : DevicePortNames()) s << ' ' << name;
  s << ")\n"
       "  --usb-id VID:PID the boards the libusb port looks for (also PALVO_USB_ID;\n"
       "                   default "
    << FormatUsbId(kDefaultUsbId)
    << ")\n"
       "  --registry DIR   keep settings in DIR/user.reg and DIR/machine.reg\n"
       "                   (also PALVO_REGISTRY_DIR)\n"
       "  --requests       print every bulk request instead of every command\n"
       "  --json           'status' prints one JSON document on a line of its own\n"
       "  --echo           print each statement on a '# > ' line before its traffic\n"
       "  --listen ADDR:PORT  serve: the address (default 127.0.0.1:7870; port 0 picks\n"
       "                   one); any address but loopback requires the token\n"
       "  --token-file FILE  serve: the token's file (default: remote-token beside the\n"
       "                   user's registry file), made on first use\n"
       "  --show-token     serve: print the token on standard output ('# token ...')\n"
       "  --version        print the version\n"
       "  -h, --help       print this help\n"
       "\n"
       "exit status: 0 all done; 1 something was refused (the run goes on); 2 a\n"
       "malformed statement in a script (the run stops there); 3 could not start\n"
       "(command line, script, board, registry folder, or the operator panel)\n"
       "\n"
       "statements:\n";
  for (const std::string& line : ScriptRunner::Usage()) s << "  " << line << '\n';
}

// The order of arguments matters for the exit: help and version return as soon as they are met, so
// "--help --bogus" ends with 0, but "--bogus --help" ends with 3. On a usage error `c` may be left
// partly filled.
std::optional<int> ParseCommandLine(const std::vector<std::string>& args, bool inputIsTerminal,
                                    CommandLine* c, std::ostream& out, std::ostream& err) {
  // Sets the name and its origin together, before the loop, so that --board can replace both.
  c->boardName = DefaultBoardName(&c->boardOrigin);
  std::vector<std::string> rest;
  // The command may come after its options, so the serve-only ones are remembered by name and
  // judged once the command is known.
  std::vector<std::string> serveOptions;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--usb-id") {
      if (i + 1 >= args.size()) {
        err << "palvo: --usb-id needs a value\n";
        return kExitCouldNotStart;
      }
      // The increment consumes the value, so the loop does not see it as an argument of its own,
      // and args[i] in the message below is the value rather than the option.
      c->usbId = ParseUsbId(args[++i]);
      if (!c->usbId) {
        err << "palvo: --usb-id " << Quoted(args[i])
            << " is not VID:PID in hexadecimal (for example 0547:2131)\n";
        return kExitCouldNotStart;
      }
    } else if (arg == "--listen" || arg == "--token-file") {
      if (i + 1 >= args.size()) {
        err << "palvo: " << arg << " needs a value\n";
        return kExitCouldNotStart;
      }
      (arg == "--listen" ? c->listen : c->tokenFile) = args[++i];
      serveOptions.push_back(arg);
    } else if (arg == "--show-token") {
      c->showToken = true;
      serveOptions.push_back(arg);
    } else if (arg == "--board" || arg == "--registry") {
      // Only the presence of a next argument is checked; it is taken as the value even if it
      // begins with a dash.
      if (i + 1 >= args.size()) {
        err << "palvo: " << arg << " needs a value\n";
        return kExitCouldNotStart;
      }
      (arg == "--board" ? c->boardName : c->registryDir) = args[++i];
      // Without this, ChooseBoard could blame the environment variable for a name that came from
      // the command line.
      if (arg == "--board") c->boardOrigin = "--board";
    } else if (arg == "--requests") {
      c->requests = true;
    } else if (arg == "--json") {
      c->json = true;
    } else if (arg == "--echo") {
      c->echo = true;
    } else if (arg == "--version") {
      out << "palvo " << PALVO_VERSION << '\n';
      return 0;
    } else if (arg == "-h" || arg == "--help") {
      PrintUsage(out);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      err << "palvo: unknown option " << Quoted(arg) << "; 'palvo --help' lists the options\n";
      return kExitCouldNotStart;
    } else {
      // A lone "-" lands here because the option test above wants more than one character; "run -"
      // depends on that.
      rest.push_back(arg);
    }
  }
  if (rest.empty()) {
    if (inputIsTerminal) {
      c->command = CommandLine::Command::Session;
      return std::nullopt;
    }
    // Piped input is not run unasked: without a command it gets the usage on `err` and a failure
    // status, and "run -" is the way to have it read.
    PrintUsage(err);
    return kExitCouldNotStart;
  }
  const std::string& command = rest[0];
  if (command == "demo") {
    if (Unexpected(command, rest, 1, err)) return kExitCouldNotStart;
    c->command = CommandLine::Command::Demo;
  } else if (command == "status") {
    if (Unexpected(command, rest, 1, err)) return kExitCouldNotStart;
    c->command = CommandLine::Command::Status;
  } else if (command == "boards") {
    if (Unexpected(command, rest, 1, err)) return kExitCouldNotStart;
    c->command = CommandLine::Command::Boards;
  } else if (command == "serve") {
    if (Unexpected(command, rest, 1, err)) return kExitCouldNotStart;
    c->command = CommandLine::Command::Serve;
  } else if (command == "init-machine") {
    if (Unexpected(command, rest, 1, err)) return kExitCouldNotStart;
    c->command = CommandLine::Command::InitMachine;
  } else if (command == "run") {
    if (rest.size() < 2) {
      err << "palvo: run needs the FILE to read statements from ('-' for standard input)\n";
      return kExitCouldNotStart;
    }
    if (Unexpected(command, rest, 2, err)) return kExitCouldNotStart;
    c->script = rest[1];
    // A "-" on a terminal becomes a session, while the same "-" from a pipe stays a script; in
    // both cases main opens no file.
    c->command = c->script == "-" && inputIsTerminal ? CommandLine::Command::Session
                                                      : CommandLine::Command::Script;
  } else if (command == "panel") {
    if (Unexpected(command, rest, 2, err)) return kExitCouldNotStart;
    c->script = rest.size() > 1 ? rest[1] : std::string();
    c->command = CommandLine::Command::Panel;
  } else if (command == "help") {
    if (Unexpected(command, rest, 2, err)) return kExitCouldNotStart;
    if (rest.size() == 1) {
      PrintUsage(out);
      return 0;
    }
    // The word is looked up among the script statements, not among the commands in the table
    // above.
    if (std::optional<std::string> usage = ScriptRunner::UsageOf(rest[1])) {
      out << *usage << '\n';
      return 0;
    }
    err << "palvo: no statement is named " << Quoted(rest[1]);
    const std::string nearest = ScriptRunner::NearestStatement(rest[1]);
    if (!nearest.empty()) err << "; did you mean '" << nearest << "'?";
    err << '\n';
    return kExitCouldNotStart;
  } else {
    std::vector<std::string> names;
    std::string list;
    for (const CommandRow& row : kCommands) {
      names.push_back(row.name);
      list += (list.empty() ? "" : ", ") + std::string(row.name);
    }
    err << "palvo: unknown command " << Quoted(command);
    const std::string nearest = Nearest(command, names);
    if (!nearest.empty()) err << "; did you mean '" << nearest << "'?";
    err << " (commands: " << list << "; 'palvo --help' says more)\n";
    return kExitCouldNotStart;
  }
  // Names the first serve option given, in command-line order.
  if (c->command != CommandLine::Command::Serve && !serveOptions.empty()) {
    err << "palvo: " << serveOptions.front() << " is an option of 'serve'\n";
    return kExitCouldNotStart;
  }
  return std::nullopt;
}

bool OpenScript(const std::string& name, std::ifstream* file, std::string* why) {
  namespace fs = std::filesystem;
  const std::optional<fs::path> path = FilePathFromUtf8(name);
  if (!path) {
    *why = "no file can have this name";
    return false;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(*path, ec);
  // Tested before `ec`, so a missing path gets the same reason whether or not the library also
  // reports an error for it.
  if (status.type() == fs::file_type::not_found) {
    *why = std::make_error_code(std::errc::no_such_file_or_directory).message();
    return false;
  }
  // The status query itself failed for another reason, for instance a parent folder that may not
  // be searched.
  if (ec) {
    *why = ec.message();
    return false;
  }
  // Refused explicitly because on some systems opening a folder for reading succeeds and only the
  // later reads fail.
  if (fs::is_directory(status)) {
    *why = std::make_error_code(std::errc::is_a_directory).message();
    return false;
  }
  // The stream reports only that opening failed, so the reason is taken from errno; clearing it
  // first keeps an older error from being reported, and a value still 0 afterwards selects the
  // general wording.
  errno = 0;
  // Binary mode hands the bytes over unchanged, so on Windows carriage returns reach the reader.
  file->open(*path, std::ios::binary);
  if (*file) return true;
  *why = errno != 0 ? std::generic_category().message(errno) : "it cannot be opened";
  return false;
}

}  // namespace palvo

// The command line of `palvo`: options, the command, the help and the
// version, and opening the script a run reads.
#pragma once

#include <fstream>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "board/usb_board_settings.h"

namespace palvo {

// Exit status: the run could not start (the command line, the script, the
// board, the registry folder). 0, 1 and 2 are the run's own (ScriptRunner).
inline constexpr int kExitCouldNotStart = 3;

struct CommandLine {
  enum class Command {
    Demo,         // the narrated show
    Script,       // the statements of `script`
    Session,      // an interactive session on standard input
    Status,       // the mixer's status, then shut-down
    InitMachine,  // create the registry's machine key
    Panel,        // the statements of `script`, if any, then the operator panel
    Boards,       // the device ports and the boards each sees
    Serve,        // the remote-control server until a stop request
  };
  std::string boardName;
  // Where boardName came from ("--board", "default" or kBoardVariable), for
  // messages.
  std::string boardOrigin;
  std::string registryDir;
  // --usb-id: the identifiers of the boards the libusb port looks for.
  std::optional<UsbId> usbId;
  bool requests = false;
  bool json = false;
  bool echo = false;
  Command command = Command::Session;
  // Command::Script: the file, "-" for standard input. Command::Panel: the
  // same, or empty for none.
  std::string script;
  // Command::Serve: the address to listen on, the token file (empty: the
  // default place), and whether to print the token.
  std::string listen = "127.0.0.1:7870";
  std::string tokenFile;
  bool showToken = false;
};

// Reads `args` (without the program's name) into `commandLine`. Without a
// command, and with "run -", standard input is read interactively when
// `inputIsTerminal`. Returns the exit status when the program ends here: 0
// after the help or the version (on `out`), kExitCouldNotStart after a usage
// error reported on `err`.
std::optional<int> ParseCommandLine(const std::vector<std::string>& args, bool inputIsTerminal,
                                    CommandLine* commandLine, std::ostream& out,
                                    std::ostream& err);

// The help: usage, commands, options, exit status and every statement.
void PrintUsage(std::ostream& s);

// Opens the script the UTF-8 file name `name` names. False, with the
// system's reason in `why`, for a name that names nothing, a folder, or a
// file that cannot be read.
bool OpenScript(const std::string& name, std::ifstream* file, std::string* why);

}  // namespace palvo

// palvo-host: a stand-in for the broadcast graphics host, for integrators and
// tests. It is a real OLE container with an MDI frame: it creates the main
// control of PALVO.OCX by programmatic identifier, activates it in place and
// plays the host's part from the simulated host (sim/sim_host.h), whose
// application, canvas, scene, nodes and primitive access objects reach the
// controls as IDispatch objects of its own apartment.
//
//   palvo-host [SCRIPT]     run the steps of SCRIPT ("-": standard input);
//                           without SCRIPT, the default scenario
//   palvo-host --help       the steps
//
// PALVO.OCX must be registered (regsvr32). PALVO_BOARD=sim puts the module's
// mixer on the simulated board, and PALVO_BOARD_LOG=FILE makes that board
// append each command it receives to FILE; palvo-host then marks each step in
// FILE with a line "# LINE: STEP" before the step runs.
//
// A script holds one step a line; blank lines and lines starting with '#' are
// skipped. The steps (the control is the main control, the panel the one in
// the newest MDI window):
//
//   create            create the control by ProgID and activate it in place
//   init              OnInitialize with the application object
//   menu              call the menu handler the control registered, by its
//                     name; it asks for an MDI window (MDIFrame), which the
//                     host opens with the panel-hosting control inside
//   event N           host event N to the controls (BravikEvent)
//   command TEXT      OnCommand(TEXT)
//   read FILE         OnRead(FILE)      record FILE     OnRecord(FILE)
//   click ID          press button ID of the panel
//   choose ID INDEX   choose item INDEX of combo box ID of the panel
//   type ID TEXT      type TEXT into edit ID of the panel and leave it
//   node NAME FRAME   add a scene node starting at FRAME
//   select NODE       make NODE the scene's selected object
//   insert FRAME      where the next scene effect's node starts [10]
//   proxy NAME        the scene inserts an effect named NAME itself
//                     (ProxyBasedPrimitive, served by CustomPrimitive)
//   preview FRAME     the host renders FRAME of the scene in preview
//   play FROM TO      play the scene out: its effects are armed, host event
//                     7 starts the control's watcher, frames FROM..TO are
//                     shown, then the buffer stops and, once the control's
//                     threads are quiet, host event 9 ends the playout
//   move X Y          move the MDI window to X,Y of the frame's client area
//   close             close the MDI window
//   destroy           release the scene's effects, close the MDI windows and
//                     destroy the control; the mixer goes with the last one
//   raise OBJECT MEMBER [off]
//                     the host's OBJECT (application, canvas or scene)
//                     raises an automation error from MEMBER (off: no more)
//   lack OBJECT MEMBER [off]
//                     OBJECT no longer offers MEMBER (off: offers it again)
//   ! STEP            STEP is expected to fail: the line succeeds when it
//                     does
//   wait MS           serve the windows for MS milliseconds
//   await MS FILE     serve the windows until FILE exists (another program's
//                     signal), at most MS milliseconds; fails after that
//   look ID           what control ID of the panel shows: "position N" (a
//                     slider), "selection N" (a combo box), "checked" or
//                     "unchecked" (a check box), else "text "...""
//   show              print "ready X Y WIDTH HEIGHT" (the frame on the
//                     screen) and serve the windows until the frame is closed
//
// Output: one line per step, "LINE: STEP -> ok TEXT" or "LINE: STEP ->
// FAILED TEXT"; then what the host recorded, each line starting with
// "recorded: "; then "steps: N, failed: M". Exit status 0 when every step
// succeeded, 1 when one failed, 2 for a bad command line or script, 3 when
// the host could not start (no ATL container, no COM).
#include <ole2.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "stand_in_host.h"

namespace {

constexpr const char* kUsage =
    "usage: palvo-host [SCRIPT | -]\n"
    "Runs the steps of SCRIPT (one a line, '#' starts a comment line) in a stand-in host\n"
    "for PALVO.OCX; without SCRIPT, a default scenario. Register PALVO.OCX first\n"
    "(regsvr32 PALVO.OCX). PALVO_BOARD=sim rehearses on the simulated board;\n"
    "PALVO_BOARD_LOG=FILE makes it append each command it receives to FILE.\n"
    "\n"
    "steps:\n"
    "  create            create Orvane.Quorlet.Palvo.1 and activate it in place\n"
    "  init              OnInitialize with the host's application object\n"
    "  menu              call the registered menu handler; opens the MDI window\n"
    "  event N           host event N (BravikEvent)\n"
    "  command TEXT      OnCommand\n"
    "  read FILE         OnRead\n"
    "  record FILE       OnRecord\n"
    "  click ID          press button ID of the panel\n"
    "  choose ID INDEX   choose item INDEX of combo box ID of the panel\n"
    "  type ID TEXT      type TEXT into edit ID of the panel\n"
    "  node NAME FRAME   add a scene node at FRAME\n"
    "  select NODE       select a scene node\n"
    "  insert FRAME      first frame of the next scene effect's node [10]\n"
    "  proxy NAME        insert a scene effect through ProxyBasedPrimitive\n"
    "  preview FRAME     render FRAME in preview\n"
    "  play FROM TO      play the scene out (events 7 and 9 around the frames)\n"
    "  move X Y          move the MDI window\n"
    "  close             close the MDI window\n"
    "  destroy           release the effects, close the windows, destroy the control\n"
    "  raise OBJECT MEMBER [off]  the host's application, canvas or scene raises an\n"
    "                    automation error from MEMBER\n"
    "  lack OBJECT MEMBER [off]   ... no longer offers MEMBER\n"
    "  ! STEP            STEP is expected to fail\n"
    "  wait MS           serve the windows for MS milliseconds\n"
    "  await MS FILE     serve the windows until FILE exists, at most MS milliseconds\n"
    "  look ID           what control ID of the panel shows (position, selection, check, text)\n"
    "  show              print \"ready X Y W H\" and serve until the frame is closed\n"
    "\n"
    "Prints one result line per step, the host's records (\"recorded: ...\") and\n"
    "\"steps: N, failed: M\"; exit status 0 when all succeeded, 1 when one failed,\n"
    "2 for a bad script, 3 when the host could not start.\n";

constexpr const char* kVerbs[] = {"create", "init",   "menu",    "event",  "command",
                                  "read",   "record", "click",   "choose", "type",
                                  "node",   "select", "insert",  "proxy",  "preview",
                                  "play",   "move",   "close",   "destroy", "wait",
                                  "await",  "look",   "show",    "raise",   "lack",
                                  "!"};

bool KnownVerb(const std::string& verb) {
  for (const char* v : kVerbs)
    if (verb == v) return true;
  return false;
}

std::string Trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Lines into steps; false with `why` at the first unknown step.
bool ParseScript(std::istream& in, const std::string& name,
                 std::vector<palvo::win32::HostStep>* steps, std::string* why) {
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    palvo::win32::HostStep step;
    step.line = number;
    std::istringstream words(line);
    for (std::string w; words >> w;) step.words.push_back(w);
    step.rest = Trim(line.substr(step.words[0].size()));
    const std::string& verb =
        step.words[0] == "!" && step.words.size() > 1 ? step.words[1] : step.words[0];
    if (!KnownVerb(verb) || verb == "!") {
      *why = name + ":" + std::to_string(number) + ": unknown step '" + verb + "'";
      return false;
    }
    steps->push_back(std::move(step));
  }
  return true;
}

// Everything once: the effect set up on the panel (a fade of 20 frames; the
// panel's Effect box is checked when it opens, so its other controls are
// enabled) and put on the timeline, the scene read and played, the settings
// recorded and read back, the window moved, closed and opened again where it
// was, and the shut-down.
std::string DefaultScenario() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  char narrow[MAX_PATH * 3] = {};
  WideCharToMultiByte(CP_ACP, 0, temp, -1, narrow, sizeof narrow, nullptr, nullptr);
  const std::string settings = std::string(narrow) + "palvo-host-settings.pvm";
  return "create\ninit\nmenu\nchoose 503 1\ntype 505 20\nclick 601\n"
         "event 11\nplay 0 40\nrecord " + settings + "\nread " + settings +
         "\nmove 40 30\nclose\nmenu\nclose\ndestroy\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "/?")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() > 1 || (!args.empty() && args[0].size() > 1 && args[0][0] == '-')) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  std::vector<palvo::win32::HostStep> steps;
  std::string why;
  bool parsed = false;
  if (args.empty()) {
    std::istringstream text(DefaultScenario());
    parsed = ParseScript(text, "default scenario", &steps, &why);
  } else if (args[0] == "-") {
    parsed = ParseScript(std::cin, "stdin", &steps, &why);
  } else {
    std::ifstream file(args[0]);
    if (!file) {
      std::fprintf(stderr, "palvo-host: cannot read the script '%s'\n", args[0].c_str());
      return 2;
    }
    parsed = ParseScript(file, args[0], &steps, &why);
  }
  if (!parsed) {
    std::fprintf(stderr, "palvo-host: %s\n", why.c_str());
    return 2;
  }

  if (FAILED(OleInitialize(nullptr))) {
    std::fputs("palvo-host: OleInitialize failed\n", stderr);
    return 3;
  }
  int failed = 0;
  {
    const char* log = std::getenv("PALVO_BOARD_LOG");
    palvo::win32::StandInHost host(log != nullptr ? log : "");
    if (!host.Start(&why)) {
      std::fprintf(stderr, "palvo-host: %s\n", why.c_str());
      OleUninitialize();
      return 3;
    }
    for (const palvo::win32::HostStep& step : steps) {
      const palvo::win32::HostStepResult result = host.Run(step);
      std::string text;
      for (const std::string& w : step.words) text += (text.empty() ? "" : " ") + w;
      std::printf("%d: %s -> %s%s%s\n", step.line, text.c_str(), result.ok ? "ok" : "FAILED",
                  result.text.empty() ? "" : " ", result.text.c_str());
      std::fflush(stdout);
      if (!result.ok) ++failed;
    }
    for (const std::string& line : host.Recorded()) std::printf("recorded: %s\n", line.c_str());
    std::printf("steps: %zu, failed: %d\n", steps.size(), failed);
    std::fflush(stdout);
  }
  OleUninitialize();
  return failed == 0 ? 0 : 1;
}

// A process that saves one settings file: the program the tests start when
// what they check depends on a process of its own (its id, a fresh start).
//
//   archive_saver FILE
//
// Writes the bytes "saved" to FILE through a settings archive. Exits 0 when
// the save reached the file whole, 1 (naming the failure) when it did not,
// 2 for bad arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/archive.h"
#include "platform/system_text.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  if (!palvo::ProgramArguments(argc, argv, &args, nullptr) || args.size() != 1) {
    std::fprintf(stderr, "usage: archive_saver FILE\n");
    return 2;
  }
  std::string error;
  auto archive = palvo::Archive::Open(args[0], palvo::Archive::Mode::Write, &error);
  if (!archive) {
    std::fprintf(stderr, "archive_saver: cannot open: %s\n", error.c_str());
    return 1;
  }
  if (!archive->Write("saved", 5) || !archive->Close()) {
    std::fprintf(stderr, "archive_saver: the save failed\n");
    return 1;
  }
  return 0;
}

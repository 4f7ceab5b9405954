/*
 * Formats a hive holding one chain of empty keys and gives it a file name that must still be free.
 * The key path is checked before the disk is touched. The text goes to a temporary file in the
 * target's directory, which then takes the final name.
 */
#include "platform/machine_file.h"

#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#include "platform/reg_file_format.h"
#include "platform/reg_tree.h"

namespace palvo {

namespace fs = std::filesystem;

namespace {

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

bool CreateMachineFile(const fs::path& machineFile, const std::string& keyPath,
                       std::string* error) {
  std::vector<std::string> parts;
  if (keyPath.empty() || !regfile::SplitKeyPath(keyPath, &parts))
    return Fail(error, "'" + keyPath + "' is not a key path");
  regfile::Key root;
  regfile::Key* key = &root;
  // Each step descends into the child just added, so "A\B" gives root, A, then B inside A.
  for (const std::string& part : parts) key = key->AddChild(part);
  const std::string text = regfile::FormatRegFile("HKEY_LOCAL_MACHINE", root, {});

  std::error_code ec;
  // The status of a link itself is read, so even a dangling link counts as existing.
  if (fs::exists(fs::symlink_status(machineFile, ec)))
    return Fail(error, machineFile.string() + " already exists; it was left as it is");
  const fs::path dir = machineFile.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return Fail(error, "cannot create the folder " + dir.string() + ": " + ec.message());
  }

  // Written beside its place, then linked in: the link fails when the file
  // appeared meanwhile, and a reader never sees part of it.
  fs::path temp = machineFile;
  temp += ".new" + std::to_string(std::random_device{}() % 100000000);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    // Closing flushes the buffer, so the test below also catches a write that fails only then.
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return Fail(error, "cannot write " + temp.string());
    }
  }
  std::error_code link;
  fs::create_hard_link(temp, machineFile, link);
  if (link && !fs::exists(fs::symlink_status(machineFile, ec))) {
    // A file system without hard links: the file is renamed into place.
    link.clear();
    fs::rename(temp, machineFile, link);
  }
  // After a hard link this drops only the second name and the content stays; after a rename
  // nothing is left here.
  fs::remove(temp, ec);
  if (link) {
    if (fs::exists(fs::symlink_status(machineFile, ec)))
      return Fail(error, machineFile.string() + " already exists; it was left as it is");
    return Fail(error, "cannot create " + machineFile.string() + ": " + link.message());
  }
  return true;
}

}  // namespace palvo

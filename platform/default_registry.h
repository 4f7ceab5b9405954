// The store SystemRegistry() falls back on when no registry is installed. One
// implementation per system, chosen by the build.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/registry.h"

namespace palvo {

// Made by MakeDefaultRegistry(the directory PALVO_REGISTRY_DIR names) on first
// use and kept for the life of the process.
Registry& DefaultSystemRegistry();

// The default store for a given PALVO_REGISTRY_DIR value (empty when unset):
// a directory puts both hive files of the file registry there, for tests and
// rehearsal, on every system. Without one, POSIX systems use the file
// registry in its usual places and Windows its own registry.
std::unique_ptr<Registry> MakeDefaultRegistry(const std::filesystem::path& registryDir);

}  // namespace palvo

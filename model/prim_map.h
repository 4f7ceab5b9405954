// The scene effects of the host's scenes by effect number. The map points to
// the effects; it never owns or deletes them.
#pragma once

#include <cstdint>
#include <map>

#include "model/mixer_base.h"

class CVelMixerPrimMap : public std::map<std::int32_t, CVelMixerBase*>, public CVelMixerBase {
 public:
  CVelMixerPrimMap() { name = "Effects"; }
  // Forgets the entry that holds `child`; the map's own count is untouched.
  void Release(CVelMixerBase* child) override {
    for (auto it = begin(); it != end(); ++it) {
      if (it->second == child) {
        erase(it);
        return;
      }
    }
  }
};

// The frame-buffer watchers by frame-buffer number. The map owns its
// watchers; each stops its thread before it goes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "model/mixer_base.h"

class CVelMixerFBMap : public std::map<std::int32_t, std::unique_ptr<CVelMixerBase>>,
                       public CVelMixerBase {
 public:
  CVelMixerFBMap() { name = "Buffers"; }
};

// Readable values of the host automation types in test failure messages.
// Each PrintTo lives in the namespace of its type so that GoogleTest finds it
// through argument-dependent lookup.
#pragma once

#include <ostream>

#include "sim/sim_host.h"
#include "sim/sim_playout.h"
#include "platform/late_bound.h"

namespace palvo {

void PrintTo(const Variant& value, std::ostream* os);
void PrintTo(CallKind kind, std::ostream* os);
void PrintTo(CallStatus status, std::ostream* os);

}  // namespace palvo

namespace palvo::sim {

void PrintTo(const SimCall& call, std::ostream* os);
void PrintTo(const FrameRate& rate, std::ostream* os);

}  // namespace palvo::sim

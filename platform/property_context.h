// The second argument of every Persist call: the host application (register),
// a host scene node (load and save) or a settings archive (read and write).
// Each kind derives from this class; Persist picks the kind by its mode.
#pragma once

namespace palvo {

class PropertyContext {
 public:
  virtual ~PropertyContext() = default;
};

}  // namespace palvo

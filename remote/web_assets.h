// The web panel's files (remote/web/), built into the program so that the
// server serves them without a file of its own at run time.
#pragma once

#include <string_view>

namespace palvo {

struct WebAsset { std::string_view path, type, body; };

// The asset served at `path` ("/", "/index.html", "/panel.js",
// "/panel.css"); null for any other path.
const WebAsset* FindWebAsset(std::string_view path);

}  // namespace palvo

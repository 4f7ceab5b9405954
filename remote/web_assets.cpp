// A minimal page until the web panel's files are built in.
#include "remote/web_assets.h"

namespace palvo {

namespace {

const WebAsset kIndex{"/", "text/html; charset=utf-8",
                      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Palvo</title>"
                      "</head><body><h1>Palvo</h1><p>The web panel is not built in.</p>"
                      "</body></html>\n"};

}  // namespace

const WebAsset* FindWebAsset(std::string_view path) {
  if (path == "/" || path == "/index.html") return &kIndex;
  return nullptr;
}

}  // namespace palvo

// Who may use the remote-control server: the token, and the Host and Origin
// rules that keep web pages of other sites away from it (docs/remote.md).
// Pure functions, except for the token file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_registry.h"

namespace palvo::remote {

// What a request is checked against.
struct AccessPolicy {
  bool tokenRequired = false;
  std::string token;         // 64 hex digits when tokenRequired
  bool loopback = true;      // the server listens on a loopback address
  std::uint16_t port = 0;    // the port it listens on
};

// Whether `host` (a name, an IPv4 address, or an IPv6 address with or
// without brackets) names this machine's loopback: "localhost", a name
// ending in ".localhost", 127.0.0.0/8, ::1.
bool IsLoopbackName(std::string_view host);

// Splits "host", "host:port", "[v6]" or "[v6]:port". False for anything
// else (an empty host, a bad port, blanks).
bool SplitHostPort(std::string_view text, std::string* host, std::optional<std::uint16_t>* port);

// Whether a request with this Host header may be served. While the server
// listens on loopback only a loopback name with the server's port is
// accepted, so that a page cannot reach it through a name it controls
// (DNS rebinding); elsewhere any well-formed host (the token guards it).
bool HostAllowed(std::string_view host, const AccessPolicy& policy);

// Whether an Origin header is the server's own page: "http://" and the Host
// the client addressed (compared without letter case).
bool OriginAllowed(std::string_view origin, std::string_view host);

// Whether `given` is the token; takes the same time whatever bytes differ.
bool TokenMatches(std::string_view given, std::string_view token);

// The token of an "Authorization: Bearer TOKEN" header; empty for another.
std::string BearerToken(std::string_view authorization);

// 32 bytes of the system's random source as 64 lowercase hex digits.
std::string MakeToken();

// Whether `text` is a token: 64 hex digits.
bool IsToken(std::string_view text);

// The default token file: "remote-token" beside the user's registry file,
// or in the user's settings folder when the registry is the system's own.
std::filesystem::path DefaultTokenFile(const std::optional<FileRegistryPaths>& registryFiles);

// Reads the token kept in `file`, or makes one and keeps it there in a new
// file only this user can read (created exclusively: an existing file is
// never replaced). False, with a message in `why` that never holds the
// token, when neither works or the file holds no token.
bool LoadOrCreateToken(const std::filesystem::path& file, std::string* token, std::string* why);

}  // namespace palvo::remote

#include "remote/access.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/file_lock.h"
#include "platform/system_paths.h"

namespace palvo::remote {

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string LowerText(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
  return lower;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// "a.b.c.d" with a in 127.
bool IsLoopbackIpv4(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (!IsDigits(part) || part.size() > 3) return false;
    const int value = std::stoi(std::string(part));
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

}  // namespace

bool IsLoopbackName(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::string name = LowerText(host);
  if (!name.empty() && name.back() == '.') name.pop_back();  // the root's dot
  if (name == "localhost") return true;
  if (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0) return true;
  if (name == "::1" || name == "0:0:0:0:0:0:0:1") return true;
  return IsLoopbackIpv4(name);
}

bool SplitHostPort(std::string_view text, std::string* host,
                   std::optional<std::uint16_t>* port) {
  port->reset();
  std::string_view portText;
  bool hasPort = false;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    *host = std::string(text.substr(0, close + 1));
    const std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      portText = after.substr(1);
      hasPort = true;
    }
    const std::string_view inside = text.substr(1, close - 1);
    if (!std::all_of(inside.begin(), inside.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        }))
      return false;
  } else {
    const std::size_t colon = text.find(':');
    *host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = text.substr(colon + 1);
      hasPort = true;
    }
    if (host->empty()) return false;
    if (!std::all_of(host->begin(), host->end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
        }))
      return false;
  }
  if (hasPort) {
    if (!IsDigits(portText) || portText.size() > 5) return false;
    const int value = std::stoi(std::string(portText));
    if (value < 1 || value > 65535) return false;
    *port = static_cast<std::uint16_t>(value);
  }
  return true;
}

bool HostAllowed(std::string_view hostHeader, const AccessPolicy& policy) {
  std::string host;
  std::optional<std::uint16_t> port;
  if (!SplitHostPort(hostHeader, &host, &port)) return false;
  if (!policy.loopback) return true;
  if (!IsLoopbackName(host)) return false;
  return port ? *port == policy.port : policy.port == 80;
}

bool OriginAllowed(std::string_view origin, std::string_view host) {
  if (host.empty()) return false;
  return LowerText(origin) == "http://" + LowerText(host);
}

bool TokenMatches(std::string_view given, std::string_view token) {
  // Every byte of the longer text is looked at whatever the others hold.
  const std::size_t length = std::max(given.size(), token.size());
  unsigned difference = given.size() == token.size() ? 0u : 1u;
  if (token.empty()) difference = 1;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const unsigned char b = i < token.size() ? static_cast<unsigned char>(token[i]) : 0;
    difference |= static_cast<unsigned>(a ^ b);
  }
  // Keeps the compiler from ending the loop at the first difference.
  volatile unsigned result = difference;
  return result == 0;
}

std::string BearerToken(std::string_view authorization) {
  while (!authorization.empty() && authorization.front() == ' ') authorization.remove_prefix(1);
  if (authorization.size() < 7 || LowerText(authorization.substr(0, 7)) != "bearer ")
    return {};
  authorization.remove_prefix(7);
  while (!authorization.empty() && authorization.front() == ' ') authorization.remove_prefix(1);
  while (!authorization.empty() && authorization.back() == ' ') authorization.remove_suffix(1);
  return std::string(authorization);
}

std::string MakeToken() {
  std::random_device source;
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t word = source();
    for (int b = 0; b < 4; ++b) {
      const unsigned byte = (word >> (8 * b)) & 0xffu;
      token += kHex[byte >> 4];
      token += kHex[byte & 0xf];
    }
  }
  return token;
}

bool IsToken(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

std::filesystem::path DefaultTokenFile(const std::optional<FileRegistryPaths>& registryFiles) {
  if (registryFiles && !registryFiles->user.empty())
    return registryFiles->user.parent_path() / "remote-token";
  const std::filesystem::path folder = UserConfigDirectory();
  if (folder.empty()) return {};
  return folder / "remote-token";
}

bool LoadOrCreateToken(const std::filesystem::path& file, std::string* token, std::string* why) {
  if (file.empty()) {
    *why = "no folder for the token file is known; give --token-file FILE";
    return false;
  }
  std::error_code ec;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (std::filesystem::exists(file, ec)) {
      std::ifstream in(file, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in && !in.eof()) {
        *why = "cannot read the token file " + file.string();
        return false;
      }
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
      if (!IsToken(text)) {
        *why = "the token file " + file.string() + " holds no token (64 hex digits)";
        return false;
      }
      *token = text;
      return true;
    }
    const std::string made = MakeToken();
    std::filesystem::create_directories(file.parent_path(), ec);
    std::string reason;
    if (WriteNewFile(file, made + "\n", &reason, NewFileReaders::OwnerOnly) == NewFile::Written) {
      *token = made;
      return true;
    }
    // Another process may have made it meanwhile: read that one.
    if (!std::filesystem::exists(file, ec)) {
      *why = "cannot create the token file " + file.string() + ": " + reason;
      return false;
    }
  }
  *why = "cannot read the token file " + file.string();
  return false;
}

}  // namespace palvo::remote

// The file registry's in-memory tree, shared by its file format
// (reg_file_format.h), which reads files into it and writes them from it, and
// by the hive state (file_registry.cpp), which serves the registry calls from
// it. Internal to the file registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "platform/registry.h"

namespace palvo::regfile {

// Windows' limit on the length of a key name.
inline constexpr std::size_t kMaxKeyNameLength = 255;

inline bool HasControlCharacter(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20) return true;
  return false;
}

// Splits on backslashes; false when an element is empty or not a valid key
// name.
inline bool SplitKeyPath(std::string_view path, std::vector<std::string>* out) {
  out->clear();
  if (path.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : end - start);
    if (part.empty() || part.size() > kMaxKeyNameLength || HasControlCharacter(part))
      return false;
    out->emplace_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

struct Value {
  std::string name;
  RegType type = RegType::None;
  std::vector<std::uint8_t> data;
};

// Names of keys and values compare ignoring ASCII case, as Windows' do.
struct Key {
  std::string name;
  bool isVolatile = false;  // never written to a file
  bool isLink = false;
  std::vector<Value> values;  // in the order they were first set
  std::vector<std::unique_ptr<Key>> children;

  Key* Child(std::string_view childName) const {
    for (const auto& child : children)
      if (EqualsIgnoringAsciiCase(child->name, childName)) return child.get();
    return nullptr;
  }
  Key* AddChild(std::string_view childName) {
    children.push_back(std::make_unique<Key>());
    children.back()->name = std::string(childName);
    return children.back().get();
  }
  void RemoveChild(const Key* child) {
    for (auto it = children.begin(); it != children.end(); ++it) {
      if (it->get() == child) {
        children.erase(it);
        return;
      }
    }
  }
  Value* FindValue(std::string_view valueName) {
    for (Value& value : values)
      if (EqualsIgnoringAsciiCase(value.name, valueName)) return &value;
    return nullptr;
  }
};

// The content of one file: a tree per hive named in it, by canonical hive
// name (HKEY_CURRENT_USER, ...).
using Roots = std::map<std::string, std::unique_ptr<Key>>;

}  // namespace palvo::regfile

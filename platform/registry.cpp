#include "platform/registry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <utility>

#include "platform/ascii.h"

#include "platform/default_registry.h"

namespace palvo {

std::string FormatSecurityId(const SecurityId& sid) {
  if (!sid.valid) return {};
  // Built by appending pieces in place: GCC 12 warns (-Wrestrict) on the
  // inlined copies of `"-" + std::to_string(...)` in optimised builds.
  std::string text = "S-";
  text += std::to_string(sid.revision);
  text += '-';
  const std::uint8_t* a = sid.authority;
  // With both top bytes zero the rest fits 32 bits: {0,0,0,0,1,2} prints as 258.
  if (a[0] != 0 || a[1] != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02x%02x%02x%02x%02x%02x", a[0], a[1],
                  a[2], a[3], a[4], a[5]);
    text += hex;
  } else {
    const std::uint32_t value = (std::uint32_t(a[2]) << 24) |
                                (std::uint32_t(a[3]) << 16) |
                                (std::uint32_t(a[4]) << 8) | a[5];
    text += std::to_string(value);
  }
  for (std::uint32_t sub : sid.subAuthorities) {
    text += '-';
    text += std::to_string(sub);
  }
  return text;
}

bool Registry::LastFailure(RegFailure* /*out*/) { return false; }

void Registry::ClearLastFailure() {}

namespace {

// The whole of a value: its type and all its bytes, however long.
RegStatus QueryWhole(Registry& registry, RegKey key, std::string_view name,
                     RegValueContent* out) {
  // A value that grows between the two queries is asked for again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    RegType type = RegType::None;
    std::uint32_t size = 0;
    RegStatus status = registry.QueryValue(key, name, &type, nullptr, &size);
    if (status != RegStatus::Ok) return status;
    out->data.assign(size, 0);
    status = registry.QueryValue(key, name, &type, size > 0 ? out->data.data() : nullptr, &size);
    if (status == RegStatus::MoreData) continue;
    if (status != RegStatus::Ok) return status;
    out->data.resize(size);
    out->type = type;
    return RegStatus::Ok;
  }
  return RegStatus::MoreData;
}

std::string ToLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

bool Holds(const RegValueContent& value, RegType type, const void* data, std::uint32_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return value.type == type && value.data.size() == size &&
         (size == 0 || std::equal(bytes, bytes + size, value.data.begin()));
}

}  // namespace

RegStatus Registry::SetValueIfUnchanged(RegKey key, std::string_view name,
                                        const std::optional<RegValueContent>& expected,
                                        RegType type, const void* data, std::uint32_t size,
                                        bool* written) {
  if (written != nullptr) *written = false;
  RegValueContent current;
  const RegStatus now = QueryWhole(*this, key, name, &current);
  if (now != RegStatus::Ok && now != RegStatus::NotFound) return now;
  const bool present = now == RegStatus::Ok;
  if (present && Holds(current, type, data, size)) {
    if (written != nullptr) *written = true;
    return RegStatus::Ok;
  }
  const bool unchanged = expected ? present && current.type == expected->type &&
                                        current.data == expected->data
                                  : !present;
  if (!unchanged) return RegStatus::Ok;
  const RegStatus status = SetValue(key, name, type, data, size);
  if (written != nullptr) *written = status == RegStatus::Ok;
  return status;
}

void Registry::BeginWrites() {}

RegStatus Registry::EndWrites() { return RegStatus::Ok; }

// Passes every call on to the registry it wraps, noting the keys opened
// through it by their paths and, for each value read through them, what it
// held the first time; SetValue of such a value becomes SetValueIfUnchanged.
class RegistryWriteBack::Recorder : public Registry {
 public:
  explicit Recorder(Registry& inner) : inner(inner) {}

  RegStatus CreateKey(RegKey parent, std::string_view path, std::uint32_t options, RegKey* out,
                      bool* created) override {
    const RegStatus status = inner.CreateKey(parent, path, options, out, created);
    if (status == RegStatus::Ok) Note(parent, path, *out);
    return status;
  }
  RegStatus OpenKey(RegKey parent, std::string_view path, std::uint32_t options,
                    RegKey* out) override {
    const RegStatus status = inner.OpenKey(parent, path, options, out);
    if (status == RegStatus::Ok) Note(parent, path, *out);
    return status;
  }
  RegStatus CloseKey(RegKey key) override {
    paths.erase(key);
    return inner.CloseKey(key);
  }
  RegStatus QueryValue(RegKey key, std::string_view name, RegType* type, void* data,
                       std::uint32_t* size) override {
    if (const std::string* path = PathOf(key)) {
      const std::string id = ValueId(*path, name);
      if (read.find(id) == read.end()) {
        RegValueContent content;
        const RegStatus status = QueryWhole(inner, key, name, &content);
        if (status == RegStatus::Ok) read.emplace(id, std::move(content));
        if (status == RegStatus::NotFound) read.emplace(id, std::nullopt);
      }
    }
    return inner.QueryValue(key, name, type, data, size);
  }
  RegStatus SetValue(RegKey key, std::string_view name, RegType type, const void* data,
                     std::uint32_t size) override {
    if (!writing) {
      writing = true;
      inner.BeginWrites();
    }
    const std::string* path = PathOf(key);
    if (path == nullptr) return inner.SetValue(key, name, type, data, size);
    const auto it = read.find(ValueId(*path, name));
    if (it == read.end()) return inner.SetValue(key, name, type, data, size);
    bool holds = false;
    const RegStatus status =
        inner.SetValueIfUnchanged(key, name, it->second, type, data, size, &holds);
    // A second write of the value compares with what the first one left.
    if (holds) {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      it->second = RegValueContent{type, std::vector<std::uint8_t>(bytes, bytes + size)};
    }
    return status;
  }
  RegStatus SetValueIfUnchanged(RegKey key, std::string_view name,
                                const std::optional<RegValueContent>& expected, RegType type,
                                const void* data, std::uint32_t size, bool* written) override {
    return inner.SetValueIfUnchanged(key, name, expected, type, data, size, written);
  }
  void BeginWrites() override {}
  RegStatus EndWrites() override { return RegStatus::Ok; }
  bool CurrentUserSid(SecurityId* out) override { return inner.CurrentUserSid(out); }
  bool LastFailure(RegFailure* out) override { return inner.LastFailure(out); }
  void ClearLastFailure() override { inner.ClearLastFailure(); }

  // Ends the turn that the first write began.
  RegStatus Finish() {
    if (!writing) return RegStatus::Ok;
    writing = false;
    return inner.EndWrites();
  }

  Registry& inner;
  Registry* previous = nullptr;  // the thread's registry before this one

 private:
  // Paths from the predefined roots, in lower case: names compare without
  // regard to ASCII case.
  const std::string* PathOf(RegKey key) {
    static const std::string user = "hkcu", machine = "hklm", users = "hku";
    if (key == kHkeyCurrentUser) return &user;
    if (key == kHkeyLocalMachine) return &machine;
    if (key == kHkeyUsers) return &users;
    const auto it = paths.find(key);
    return it == paths.end() ? nullptr : &it->second;
  }
  void Note(RegKey parent, std::string_view path, RegKey key) {
    const std::string* from = PathOf(parent);
    if (from == nullptr) return;
    std::string full = *from;
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    if (!path.empty()) {
      full += '\\';
      full += ToLowerAscii(path);
    }
    paths[key] = std::move(full);
  }
  static std::string ValueId(const std::string& path, std::string_view name) {
    std::string id = path;
    id += '\0';
    id += ToLowerAscii(name);
    return id;
  }

  std::map<RegKey, std::string> paths;
  std::map<std::string, std::optional<RegValueContent>> read;
  bool writing = false;
};

namespace {

std::atomic<Registry*> installed{nullptr};
// A RegistryWriteBack's recorder, on the thread that made it.
thread_local Registry* threadRegistry = nullptr;

}  // namespace

Registry& SystemRegistry() {
  if (threadRegistry != nullptr) return *threadRegistry;
  Registry* current = installed.load(std::memory_order_acquire);
  return current != nullptr ? *current : DefaultSystemRegistry();
}

RegistryWriteBack::RegistryWriteBack() : recorder(std::make_unique<Recorder>(SystemRegistry())) {
  recorder->previous = threadRegistry;
  threadRegistry = recorder.get();
}

RegistryWriteBack::~RegistryWriteBack() { End(); }

RegStatus RegistryWriteBack::End() {
  if (threadRegistry != recorder.get()) return RegStatus::Ok;
  threadRegistry = recorder->previous;
  return recorder->Finish();
}

Registry* InstallRegistry(Registry* registry) {
  // Release makes the registry's construction visible to a thread that loads the pointer in
  // SystemRegistry.
  return installed.exchange(registry, std::memory_order_acq_rel);
}

}  // namespace palvo

/*
 * Gives the mixer's objects their common ground: a place in a tree of parents, names built from
 * that place, a stored version, a modified mark and an update lock. Modified marks climb towards
 * the root, while the link, the mixer and the storage names are found by walking up to it. Persist
 * handles the version for each storage mode, and derived classes add their own values with the
 * item helpers. The free functions at the end read and write single registry values.
 */
#include "object/mixer_base.h"

#include <vector>

#include "host/bravik.h"
#include "platform/archive.h"

using palvo::RegKey;
using palvo::kInvalidRegKey;

CVelMixerBase::~CVelMixerBase() = default;

// Under a root named R, a transition's version is the item "Mix.Version" of "R Properties". An
// owner here or higher up puts the control's ProgID and "::" before the object name.
CVelMixerBase::PersistNames CVelMixerBase::GetPersistNames() const {
  PersistNames names;
  names.rootName = GetRoot()->GetQualifiedName(false);
  names.propertyObject = names.rootName + " Properties";
  names.itemPrefix = GetQualifiedName(true);
  if (!names.itemPrefix.empty()) names.itemPrefix += ".";
  if (FindOwner(true)) names.ownerPrefix = std::string(kControlProgId) + "::";
  return names;
}

// Takes the bare item name and adds the prefix itself, unlike ReadItemInt and WriteItemInt, whose
// callers pass the full name.
bool CVelMixerBase::RegisterItem(palvo::BravikApplication& app, const std::string& item,
                                 const char* defaultText) const {
  PersistNames names = GetPersistNames();
  return app.RegisterObjectProperty(names.propertyObject, names.itemPrefix + item, 1,
                                    defaultText, std::vector<std::string>{names.rootName},
                                    "");
}

// Fails when the context is no scene node, so a mode paired with the wrong context does nothing.
// After success the callers detach the object when done.
bool CVelMixerBase::OpenProperties(palvo::PropertyContext* context,
                                   palvo::HostPropertyObject* out) const {
  auto* node = dynamic_cast<palvo::HostSceneNode*>(context);
  if (!node) return false;
  PersistNames names = GetPersistNames();
  if (!node->Properties(names.ownerPrefix + names.propertyObject, out)) return false;
  return out->IsAttached();
}

// A value held as a 32-bit integer is taken directly; other types go through the variant's own
// conversion, whose failure is the result.
bool CVelMixerBase::ReadItemInt(palvo::HostPropertyObject& props, const std::string& item,
                                std::int32_t* out) {
  palvo::Variant value;
  if (!props.GetValue(item, &value)) return false;
  if (const std::int32_t* i = value.AsInt32()) {
    *out = *i;
    return true;
  }
  return value.ToInt32(out);
}

bool CVelMixerBase::WriteItemInt(palvo::HostPropertyObject& props, const std::string& item,
                                 std::int32_t value) {
  return props.PutValue(item, palvo::Variant(value));
}

palvo::BravikApplication* CVelMixerBase::ApplicationOf(palvo::PropertyContext* context) {
  return dynamic_cast<palvo::BravikApplication*>(context);
}

palvo::Archive* CVelMixerBase::ArchiveOf(palvo::PropertyContext* context) {
  return dynamic_cast<palvo::Archive*>(context);
}

// The mode decides what the context must be: the application to register, a scene node to load or
// save, an archive for the other two. A failed read keeps the old version.
bool CVelMixerBase::Persist(int mode, palvo::PropertyContext* context) {
  if (!context) return false;
  switch (mode) {
    case kPersistRegister: {
      palvo::BravikApplication* app = ApplicationOf(context);
      if (!app) return false;
      RegisterItem(*app, "Version", "0");
      return true;
    }
    case kPersistLoad: {
      palvo::HostPropertyObject props;
      if (!OpenProperties(context, &props)) return false;
      std::int32_t value = 0;
      bool ok = ReadItemInt(props, GetPersistNames().itemPrefix + "Version", &value);
      if (ok) version = value;
      props.Detach();
      return ok;
    }
    case kPersistSave: {
      palvo::HostPropertyObject props;
      if (!OpenProperties(context, &props)) return false;
      bool ok = WriteItemInt(props, GetPersistNames().itemPrefix + "Version", version);
      props.Detach();
      return ok;
    }
    case kPersistArchiveRead: {
      palvo::Archive* archive = ArchiveOf(context);
      if (!archive) return false;
      std::int32_t value = 0;
      if (!archive->ReadI32(&value)) return false;
      version = value;
      return true;
    }
    case kPersistArchiveWrite: {
      palvo::Archive* archive = ArchiveOf(context);
      if (!archive) return false;
      return archive->WriteI32(version);
    }
    default:
      return false;
  }
}

void CVelMixerBase::AddRef() { ++refCount; }

// Nothing is freed here; at a count of 0 or below the parent's Release is called with this object
// as the child.
void CVelMixerBase::Release(CVelMixerBase* /*child*/) {
  --refCount;
  if (refCount <= 0 && parent) parent->Release(this);
}

// For B under A under a root R, fullPath gives R\A\B below the company key, and false gives R
// alone. The caller closes the key; on failure it gets kInvalidRegKey, which the value helpers
// below reject.
RegKey CVelMixerBase::OpenRegKey(RegKey root, bool fullPath) {
  std::string path = std::string(kCompanyKey) + "\\" + GetRegistryPath(fullPath);
  RegKey key = kInvalidRegKey;
  if (palvo::SystemRegistry().OpenKey(root, path, 0, &key) != palvo::RegStatus::Ok)
    return kInvalidRegKey;
  return key;
}

RegKey CVelMixerBase::CreateRegKey(RegKey root, bool fullPath) {
  std::string path = std::string(kCompanyKey) + "\\" + GetRegistryPath(fullPath);
  RegKey key = kInvalidRegKey;
  if (palvo::SystemRegistry().CreateKey(root, path, palvo::kRegOptionNonVolatile, &key) !=
      palvo::RegStatus::Ok)
    return kInvalidRegKey;
  return key;
}

bool CVelMixerBase::HasQualifiedName() const { return true; }
bool CVelMixerBase::Prepare() { return true; }

// Locks nest: two opens and one close leave a depth of 1, still locked. A close at depth 0 has no
// effect.
int CVelMixerBase::LockUpdates(bool open) {
  if (open)
    ++updateDepth;
  else if (updateDepth > 0)
    --updateDepth;
  return updateDepth;
}

int CVelMixerBase::UnlockUpdates() { return LockUpdates(false); }
bool CVelMixerBase::IsLocked() const { return updateDepth > 0; }
bool CVelMixerBase::IsModified() const { return modified; }

// Only true climbs. Clearing stays at this object, so one with children must clear them itself, as
// CVelMix does with its keyframes.
void CVelMixerBase::SetModified(bool flag) {
  modified = flag;
  if (flag && parent) parent->SetModified(true);
}

// Relies on the mixer having its own GetLink. Without the AsMixer test, a root of another kind
// using this version would call itself endlessly.
CVelMixerUSB* CVelMixerBase::GetLink() {
  CVelMixerBase* root = GetRoot();
  return root->AsMixer() ? root->GetLink() : nullptr;
}

std::string CVelMixerBase::GetQualifiedName(bool qualified) const {
  if (qualified && HasQualifiedName() && parent)
    return parent->GetQualifiedName(true) + "." + name;
  return name;
}

std::string CVelMixerBase::GetRegistryPath(bool full) const {
  if (full && parent) return parent->GetRegistryPath(true) + "\\" + name;
  return GetRoot()->name;
}

// Null is refused, so a parent can be replaced here but not removed.
bool CVelMixerBase::SetParent(CVelMixerBase* newParent) {
  if (!newParent) return false;
  parent = newParent;
  return true;
}

// An object without a parent is its own root, so the result is never null. The parent chain must
// not form a loop.
CVelMixerBase* CVelMixerBase::GetRoot() {
  CVelMixerBase* node = this;
  while (node->parent) node = node->parent;
  return node;
}

const CVelMixerBase* CVelMixerBase::GetRoot() const {
  const CVelMixerBase* node = this;
  while (node->parent) node = node->parent;
  return node;
}

CVelMixer* CVelMixerBase::GetMixer() { return GetRoot()->AsMixer(); }

CVelMixerOwner* CVelMixerBase::FindOwner(bool searchUp) const {
  if (owner) return owner;
  if (!searchUp) return nullptr;
  for (const CVelMixerBase* node = parent; node; node = node->parent)
    if (node->owner) return node->owner;
  return nullptr;
}

// The parent, modified mark, lock depth and reference count are not copied: the target keeps its
// place in the tree and its state.
void CVelMixerBase::CopyFrom(const CVelMixerBase& other) {
  owner = other.owner;
  version = other.version;
  name = other.name;
}

// Registry value helpers.

bool ReadRegDword(RegKey key, const std::string& valueName, std::int32_t* out) {
  if (key == kInvalidRegKey) return false;
  // Any stored type of exactly four bytes reads as a number; text does not,
  // since its bytes would turn into a meaningless value.
  palvo::RegType type = palvo::RegType::None;
  std::uint32_t size = 4;
  unsigned char data[4];
  if (palvo::SystemRegistry().QueryValue(key, valueName, &type, data, &size) !=
      palvo::RegStatus::Ok)
    return false;
  // Shorter data would leave part of the buffer unset. Four bytes of binary data pass and are read
  // lowest byte first: 1E 00 00 00 gives 30.
  if (size != 4) return false;
  if (type == palvo::RegType::String || type == palvo::RegType::ExpandString ||
      type == palvo::RegType::MultiString || type == palvo::RegType::Link)
    return false;
  *out = static_cast<std::int32_t>(std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 |
                                   std::uint32_t(data[2]) << 16 |
                                   std::uint32_t(data[3]) << 24);
  return true;
}

// Fails for data over 255 bytes, a stored terminating zero included, and leaves the output
// untouched on failure.
bool ReadRegString(RegKey key, const std::string& valueName, std::string* out) {
  if (key == kInvalidRegKey) return false;
  constexpr std::uint32_t kLimit = 255;
  char data[kLimit];
  std::uint32_t size = kLimit;
  palvo::RegType type = palvo::RegType::None;
  if (palvo::SystemRegistry().QueryValue(key, valueName, &type, data, &size) !=
      palvo::RegStatus::Ok)
    return false;
  if (type != palvo::RegType::String && type != palvo::RegType::ExpandString) return false;
  if (size > kLimit) return false;
  // Windows stores most strings with their terminating zero; text ends there.
  std::string text(data, size);
  if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  *out = std::move(text);
  return true;
}

bool WriteRegDword(RegKey key, const std::string& valueName, std::int32_t value) {
  if (key == kInvalidRegKey) return false;
  // Bytes are stored lowest first, as ReadRegDword expects: 300 becomes 2C 01 00 00.
  std::uint32_t v = static_cast<std::uint32_t>(value);
  unsigned char data[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                           static_cast<unsigned char>(v >> 16),
                           static_cast<unsigned char>(v >> 24)};
  return palvo::SystemRegistry().SetValue(key, valueName, palvo::RegType::Dword, data, 4) ==
         palvo::RegStatus::Ok;
}

bool WriteRegString(RegKey key, const std::string& valueName, const std::string& text) {
  if (key == kInvalidRegKey) return false;
  return palvo::SystemRegistry().SetValue(key, valueName, palvo::RegType::String, text.data(),
                                          static_cast<std::uint32_t>(text.size())) ==
         palvo::RegStatus::Ok;
}

// Accepts kInvalidRegKey, so a caller can pass on whatever OpenRegKey or CreateRegKey returned
// without testing it.
void CloseRegKey(RegKey key) {
  if (key != kInvalidRegKey) palvo::SystemRegistry().CloseKey(key);
}

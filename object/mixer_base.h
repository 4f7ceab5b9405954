// The base of every mixer object: name, owner and parent links, a persisted
// version, a reference count, update batches and the modified flag, the five
// persistence modes, and access to the tree's registry key.
//
// Nothing here takes a lock or throws; operations report success as bool.
#pragma once

#include <cstdint>
#include <string>

#include "platform/property_context.h"
#include "platform/registry.h"

namespace palvo {
class Archive;
class BravikApplication;
class HostPropertyObject;
}  // namespace palvo

class CVelMixer;
class CVelMixerUSB;

// What the root knows of the control that owns the tree: enough to open the
// operator panel when a settings file is read.
class CVelMixerOwner {
 public:
  virtual ~CVelMixerOwner() = default;
  virtual bool OpenPanel() = 0;
};

// Persistence modes, the same for every class.
enum PersistMode : int {
  kPersistRegister = 0,      // register items with the host application
  kPersistLoad = 1,          // load from a host scene node (or the registry)
  kPersistSave = 2,          // save to a host scene node (or the registry)
  kPersistArchiveRead = 3,   // read from a settings archive
  kPersistArchiveWrite = 4,  // write to a settings archive
};

// The main control's programmatic identifier: owner prefix of property-object
// names and signature of settings files.
inline constexpr const char* kControlProgId = "Orvane.Quorlet.Palvo.1";
// The key under which every tree keeps its values: "Software\Orvane\<root>".
inline constexpr const char* kCompanyKey = "Software\\Orvane";

class CVelMixerBase {
 public:
  CVelMixerBase() = default;
  CVelMixerBase(const CVelMixerBase&) = delete;
  CVelMixerBase& operator=(const CVelMixerBase&) = delete;

  virtual ~CVelMixerBase();
  virtual bool Persist(int mode, palvo::PropertyContext* context);
  virtual void AddRef();
  virtual void Release(CVelMixerBase* child);
  virtual palvo::RegKey OpenRegKey(palvo::RegKey root, bool fullPath);
  virtual palvo::RegKey CreateRegKey(palvo::RegKey root, bool fullPath);
  virtual bool HasQualifiedName() const;
  virtual bool Prepare();
  virtual int LockUpdates(bool open);
  virtual int UnlockUpdates();
  virtual bool IsLocked() const;
  virtual bool IsModified() const;
  virtual void SetModified(bool flag);
  virtual CVelMixerUSB* GetLink();

  std::string GetQualifiedName(bool qualified) const;
  std::string GetRegistryPath(bool full) const;
  bool SetParent(CVelMixerBase* newParent);
  CVelMixerBase* GetParent() const { return parent; }
  CVelMixerBase* GetRoot();
  const CVelMixerBase* GetRoot() const;
  CVelMixer* GetMixer();
  CVelMixerOwner* FindOwner(bool searchUp) const;
  void CopyFrom(const CVelMixerBase& other);

  const std::string& GetName() const { return name; }
  void SetName(std::string newName) { name = std::move(newName); }
  std::int32_t GetVersion() const { return version; }
  std::int32_t GetRefCount() const { return refCount; }
  int GetUpdateDepth() const { return updateDepth; }
  CVelMixerOwner* GetOwner() const { return owner; }
  void SetOwner(CVelMixerOwner* newOwner) { owner = newOwner; }

 protected:
  // The names Persist builds for this object: the root's plain name, the
  // property object "<root> Properties", the item prefix "<qualified>." and
  // the owner prefix "<progid>::" (empty without an owner above).
  struct PersistNames {
    std::string rootName;
    std::string propertyObject;
    std::string itemPrefix;
    std::string ownerPrefix;
  };
  PersistNames GetPersistNames() const;

  // The object as the mixer at the root of a tree: the mixer answers itself,
  // every other object null. GetMixer and GetLink ask the root through it, so
  // that this base needs no more of the mixer than its name.
  virtual CVelMixer* AsMixer() { return nullptr; }

  // The context of modes 0 and 3/4 as its kind, or null when the caller
  // passed another kind (or none); every Persist checks before it reads.
  static palvo::BravikApplication* ApplicationOf(palvo::PropertyContext* context);
  static palvo::Archive* ArchiveOf(palvo::PropertyContext* context);
  // Mode 0 helper: registers item `prefix + item` with its default text.
  bool RegisterItem(palvo::BravikApplication& app, const std::string& item,
                    const char* defaultText) const;
  // Modes 1 and 2: gets this object's property object from the scene node in
  // `context`; false when the context is not a scene node, the host fails or
  // offers no such object.
  bool OpenProperties(palvo::PropertyContext* context,
                      palvo::HostPropertyObject* out) const;
  // Reads an item as a 32-bit integer: an integer as it is, any other value
  // converted; empty or unconvertible fails and leaves `out` untouched.
  static bool ReadItemInt(palvo::HostPropertyObject& props, const std::string& item,
                          std::int32_t* out);
  static bool WriteItemInt(palvo::HostPropertyObject& props, const std::string& item,
                           std::int32_t value);

  CVelMixerOwner* owner = nullptr;
  CVelMixerBase* parent = nullptr;
  std::int32_t version = 1;
  std::int32_t refCount = 1;
  std::int32_t updateDepth = 0;
  std::string name;
  bool modified = false;
};

// Registry value helpers over an open key. Each returns false and leaves its
// output unchanged on any error.
bool ReadRegDword(palvo::RegKey key, const std::string& valueName, std::int32_t* out);
bool ReadRegString(palvo::RegKey key, const std::string& valueName, std::string* out);
bool WriteRegDword(palvo::RegKey key, const std::string& valueName, std::int32_t value);
bool WriteRegString(palvo::RegKey key, const std::string& valueName, const std::string& text);
// Closes a key obtained from OpenRegKey or CreateRegKey; the invalid key is ignored.
void CloseRegKey(palvo::RegKey key);

// Closes a registry key when it goes out of scope.
class ScopedRegKey {
 public:
  explicit ScopedRegKey(palvo::RegKey k) : key(k) {}
  ~ScopedRegKey() { CloseRegKey(key); }
  ScopedRegKey(const ScopedRegKey&) = delete;
  ScopedRegKey& operator=(const ScopedRegKey&) = delete;
  palvo::RegKey Get() const { return key; }
  bool IsValid() const { return key != palvo::kInvalidRegKey; }

 private:
  palvo::RegKey key;
};

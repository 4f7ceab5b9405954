// The file registry's in-memory tree, shared by its file format
// (reg_file_format.h), which reads files into it and writes them from it, and
// by the hive state (file_registry.cpp), which serves the registry calls from
// it. Internal to the file registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/ascii.h"
#include "platform/registry.h"

namespace palvo::regfile {

// Windows' limits, which the reader and every setter apply alike, so that
// nothing is written that could not be read again. Lengths count UTF-16 code
// units, as Windows counts characters.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
// Levels of keys below a hive's root.
inline constexpr std::size_t kMaxKeyDepth = 512;

inline bool HasControlCharacter(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20) return true;
  return false;
}

// Why `name` cannot be a key name (one element of a path), in words; empty
// when it can.
std::string KeyNameProblem(std::string_view name);
// Why `name` cannot be a value name; empty when it can.
std::string ValueNameProblem(std::string_view name);
// The words for a key below kMaxKeyDepth levels.
std::string KeyDepthProblem();

// Splits on backslashes; false when an element is empty or not a valid key
// name (KeyNameProblem), with the reason in `problem` when given. The number
// of elements is not limited here.
bool SplitKeyPath(std::string_view path, std::vector<std::string>* out,
                  std::string* problem = nullptr);

// Hash and equality of names ignoring ASCII case, as Windows compares them.
std::size_t HashIgnoringAsciiCase(std::string_view name) noexcept;

// Items with a `name`, kept in the order they were added and found by name
// (ignoring ASCII case) in constant time. Names are unique within a list;
// items never move in memory while they are in a list.
template <typename T>
class NamedList {
 public:
  using iterator = typename std::list<T>::iterator;
  using const_iterator = typename std::list<T>::const_iterator;

  NamedList() = default;
  // The index points into the list: a copy would point into the original.
  NamedList(const NamedList&) = delete;
  NamedList& operator=(const NamedList&) = delete;
  NamedList(NamedList&&) noexcept = default;
  NamedList& operator=(NamedList&&) noexcept = default;

  iterator begin() { return items.begin(); }
  iterator end() { return items.end(); }
  const_iterator begin() const { return items.begin(); }
  const_iterator end() const { return items.end(); }
  bool empty() const { return items.empty(); }
  std::size_t size() const { return items.size(); }

  T* Find(std::string_view name) const {
    const auto it = index.find(Probe{name, HashIgnoringAsciiCase(name)});
    return it == index.end() ? nullptr : &*it->item;
  }
  // Appends `item`, whose name no item of the list has.
  T& Add(T item) {
    items.push_back(std::move(item));
    Index(std::prev(items.end()));
    return items.back();
  }
  // Removes the item named `name`; false when there is none.
  bool Remove(std::string_view name) {
    const auto it = index.find(Probe{name, HashIgnoringAsciiCase(name)});
    if (it == index.end()) return false;
    const iterator item = it->item;
    index.erase(it);
    items.erase(item);
    return true;
  }
  void Clear() {
    index.clear();
    items.clear();
  }
  // Moves `item` of `from` to the end of this list, in place.
  void TakeFrom(NamedList& from, iterator item) {
    from.index.erase(from.index.find(Probe{item->name, HashIgnoringAsciiCase(item->name)}));
    items.splice(items.end(), from.items, item);
    Index(item);
  }

 private:
  // The index keeps each name's hash beside its item, so that a search and
  // a rehash look at the items themselves only for matching hashes.
  struct Entry {
    std::size_t hash;
    iterator item;
  };
  struct Probe {
    std::string_view name;
    std::size_t hash;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const Entry& entry) const noexcept { return entry.hash; }
    std::size_t operator()(const Probe& probe) const noexcept { return probe.hash; }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(const Entry& a, const Entry& b) const { return a.item == b.item; }
    bool operator()(const Probe& a, const Entry& b) const {
      return a.hash == b.hash && EqualsIgnoringAsciiCase(a.name, b.item->name);
    }
    bool operator()(const Entry& a, const Probe& b) const { return (*this)(b, a); }
  };

  void Index(iterator item) { index.insert(Entry{HashIgnoringAsciiCase(item->name), item}); }

  std::list<T> items;
  std::unordered_set<Entry, Hash, Equal> index;
};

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
  NamedList<Value> values;  // in the order they were first set
  NamedList<Key> children;  // in the order they were first made

  Key* Child(std::string_view childName) const { return children.Find(childName); }
  Key* AddChild(std::string_view childName) {
    Key child;
    child.name = std::string(childName);
    return &children.Add(std::move(child));
  }
  void RemoveChild(const Key* child) { children.Remove(child->name); }
  Value* FindValue(std::string_view valueName) const { return values.Find(valueName); }
};

// The content of one file: a tree per hive named in it, by canonical hive
// name (HKEY_CURRENT_USER, ...).
using Roots = std::map<std::string, std::unique_ptr<Key>>;

}  // namespace palvo::regfile

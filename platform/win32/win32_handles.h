// Owners for every Windows handle, registry key and COM resource the Windows
// side holds, written once: each releases what it holds exactly once, moves but
// never copies (ComPtr copies with AddRef), and hands the raw value out without
// giving it up.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace palvo::win32 {

// Releases a kernel handle with the system's CloseHandle.
struct KernelHandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};

// A kernel handle. Both null and INVALID_HANDLE_VALUE mean "none", since the
// API returns one or the other on failure depending on the call. `Closer`
// releases it; code whose Win32 calls go through a replaceable seam passes a
// closer that calls the seam.
template <typename Closer>
class BasicUniqueHandle {
 public:
  BasicUniqueHandle() = default;
  explicit BasicUniqueHandle(HANDLE h, Closer c = Closer()) : handle(h), closer(std::move(c)) {}
  BasicUniqueHandle(BasicUniqueHandle&& other) noexcept
      : handle(other.Release()), closer(std::move(other.closer)) {}
  BasicUniqueHandle& operator=(BasicUniqueHandle&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
      closer = std::move(other.closer);
    }
    return *this;
  }
  BasicUniqueHandle(const BasicUniqueHandle&) = delete;
  BasicUniqueHandle& operator=(const BasicUniqueHandle&) = delete;
  ~BasicUniqueHandle() { Reset(); }

  HANDLE Get() const { return handle; }
  bool IsValid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  HANDLE Release() { return std::exchange(handle, INVALID_HANDLE_VALUE); }
  void Reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (IsValid()) closer(handle);
    handle = h;
  }

 private:
  HANDLE handle = INVALID_HANDLE_VALUE;
  Closer closer{};
};

using UniqueHandle = BasicUniqueHandle<KernelHandleCloser>;

// An open registry key. The predefined roots (HKEY_CURRENT_USER and the
// like) are never closed.
class UniqueRegKey {
 public:
  UniqueRegKey() = default;
  explicit UniqueRegKey(HKEY k) : key(k) {}
  UniqueRegKey(UniqueRegKey&& other) noexcept : key(other.Release()) {}
  UniqueRegKey& operator=(UniqueRegKey&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueRegKey(const UniqueRegKey&) = delete;
  UniqueRegKey& operator=(const UniqueRegKey&) = delete;
  ~UniqueRegKey() { Reset(); }

  HKEY Get() const { return key; }
  HKEY* Put() {
    Reset();
    return &key;
  }
  bool IsValid() const { return key != nullptr; }
  HKEY Release() { return std::exchange(key, nullptr); }
  void Reset(HKEY k = nullptr) {
    if (key != nullptr && !IsPredefined(key)) RegCloseKey(key);
    key = k;
  }

 private:
  static bool IsPredefined(HKEY k) {
    const auto value = reinterpret_cast<ULONG_PTR>(k);
    return value >= 0x80000000u && value <= 0x80000006u;
  }
  HKEY key = nullptr;
};

// A COM interface pointer: one reference while it holds the object.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to `p`.
  explicit ComPtr(T* p) : ptr(p) {
    if (ptr) ptr->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.ptr) {}
  ComPtr(ComPtr&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr, other.ptr);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Adopts a reference the caller already owns (an out-parameter's result).
  static ComPtr Adopt(T* p) {
    ComPtr result;
    result.ptr = p;
    return result;
  }

  T* Get() const { return ptr; }
  T* operator->() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }
  // Releases what is held and gives the address for an out-parameter.
  T** Put() {
    Reset();
    return &ptr;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  // Gives up the reference to the caller (an out-parameter it fills).
  T* Detach() { return std::exchange(ptr, nullptr); }
  void Reset() {
    if (ptr) std::exchange(ptr, nullptr)->Release();
  }

  template <typename U>
  HRESULT As(ComPtr<U>* out, REFIID iid) const {
    if (!ptr) return E_POINTER;
    return ptr->QueryInterface(iid, out->PutVoid());
  }

 private:
  T* ptr = nullptr;
};

// A BSTR owned by this object.
class UniqueBstr {
 public:
  UniqueBstr() = default;
  explicit UniqueBstr(BSTR b) : bstr(b) {}
  UniqueBstr(UniqueBstr&& other) noexcept : bstr(std::exchange(other.bstr, nullptr)) {}
  UniqueBstr& operator=(UniqueBstr&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.bstr, nullptr));
    return *this;
  }
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;
  ~UniqueBstr() { Reset(); }

  BSTR Get() const { return bstr; }
  BSTR* Put() {
    Reset();
    return &bstr;
  }
  BSTR Release() { return std::exchange(bstr, nullptr); }
  void Reset(BSTR b = nullptr) {
    if (bstr) SysFreeString(bstr);
    bstr = b;
  }

 private:
  BSTR bstr = nullptr;
};

// A VARIANT cleared when it goes.
class UniqueVariant {
 public:
  UniqueVariant() { VariantInit(&value); }
  UniqueVariant(UniqueVariant&& other) noexcept : value(other.value) { VariantInit(&other.value); }
  UniqueVariant& operator=(UniqueVariant&& other) noexcept {
    if (this != &other) {
      VariantClear(&value);
      value = other.value;
      VariantInit(&other.value);
    }
    return *this;
  }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;
  ~UniqueVariant() { VariantClear(&value); }

  VARIANT* Get() { return &value; }
  const VARIANT* Get() const { return &value; }
  // Hands the content over (to an out-parameter), leaving this one empty.
  VARIANT Release() {
    VARIANT out = value;
    VariantInit(&value);
    return out;
  }
  void Reset() { VariantClear(&value); }

 private:
  VARIANT value;
};

// A run of VARIANTs, each cleared when it goes: the argument array of a
// DISPPARAMS.
class UniqueVariantArray {
 public:
  explicit UniqueVariantArray(std::size_t count) : values(count) {
    for (VARIANT& v : values) VariantInit(&v);
  }
  UniqueVariantArray(UniqueVariantArray&&) noexcept = default;
  UniqueVariantArray& operator=(UniqueVariantArray&& other) noexcept {
    if (this != &other) {
      Clear();
      values = std::move(other.values);
    }
    return *this;
  }
  UniqueVariantArray(const UniqueVariantArray&) = delete;
  UniqueVariantArray& operator=(const UniqueVariantArray&) = delete;
  ~UniqueVariantArray() { Clear(); }

  VARIANT* Data() { return values.empty() ? nullptr : values.data(); }
  std::size_t Size() const { return values.size(); }
  VARIANT& operator[](std::size_t i) { return values[i]; }

 private:
  void Clear() {
    for (VARIANT& v : values) VariantClear(&v);
    values.clear();
  }
  std::vector<VARIANT> values;
};

// A SAFEARRAY destroyed when it goes.
class UniqueSafeArray {
 public:
  UniqueSafeArray() = default;
  explicit UniqueSafeArray(SAFEARRAY* a) : array(a) {}
  UniqueSafeArray(UniqueSafeArray&& other) noexcept : array(std::exchange(other.array, nullptr)) {}
  UniqueSafeArray& operator=(UniqueSafeArray&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.array, nullptr));
    return *this;
  }
  UniqueSafeArray(const UniqueSafeArray&) = delete;
  UniqueSafeArray& operator=(const UniqueSafeArray&) = delete;
  ~UniqueSafeArray() { Reset(); }

  SAFEARRAY* Get() const { return array; }
  SAFEARRAY* Release() { return std::exchange(array, nullptr); }
  void Reset(SAFEARRAY* a = nullptr) {
    if (array) SafeArrayDestroy(array);
    array = a;
  }

 private:
  SAFEARRAY* array = nullptr;
};

}  // namespace palvo::win32

// Persistence of the property set: the stream layout is described in
// activex_control.h.
#include <cstring>

#include "control/win32/activex/activex_control.h"

namespace palvo {

namespace {

constexpr wchar_t kContentsStream[] = L"Contents";

// A stream may report success yet take fewer bytes than asked. Turning a short count into a
// failure lets callers test the result code alone.
HRESULT WriteAll(IStream* stream, const void* data, ULONG size) {
  ULONG written = 0;
  const HRESULT hr = stream->Write(data, size, &written);
  if (FAILED(hr)) return hr;
  return written == size ? S_OK : STG_E_MEDIUMFULL;
}

// Reaching the end of a stream can count as success with a short count, so truncated data is
// turned into an error here.
HRESULT ReadAll(IStream* stream, void* data, ULONG size) {
  ULONG read = 0;
  const HRESULT hr = stream->Read(data, size, &read);
  if (FAILED(hr)) return hr;
  return read == size ? S_OK : STG_E_READFAULT;
}

// The bytes go out low byte first whatever the host's byte order: 0x00010002 is stored as 02 00 01
// 00. ReadWord reverses this.
HRESULT WriteWord(IStream* stream, std::uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value),
                                  static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 24)};
  return WriteAll(stream, bytes, sizeof bytes);
}

HRESULT ReadWord(IStream* stream, std::uint32_t* value) {
  unsigned char bytes[4];
  const HRESULT hr = ReadAll(stream, bytes, sizeof bytes);
  // On failure *value keeps what the caller put there. The top byte is widened to unsigned before
  // its shift, because shifting it as an int could run into the sign bit.
  if (SUCCEEDED(hr)) {
    *value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
             (static_cast<std::uint32_t>(bytes[3]) << 24);
  }
  return hr;
}

// Only the upper 16 bits must match, so a change in the lower half still loads: 0x00010000 and
// 0x00010007 count as the same format.
bool KnownVersion(std::uint32_t version) { return (version >> 16) == (kPropertySetVersion >> 16); }

// A bag value converted to `type`; false when the bag does not hold it.
// Any other failure of the bag, or a value that does not convert, is passed
// back through *failure.
bool ReadBagValue(IPropertyBag* bag, const wchar_t* name, VARTYPE type, IErrorLog* log,
                  win32::UniqueVariant* out, HRESULT* failure) {
  // The bag's value is fetched in whatever type it has and converted afterwards. *failure is
  // written only on an error, so a caller that starts it at S_OK can tell a missing value from a
  // bad one.
  win32::UniqueVariant raw;
  HRESULT hr = bag->Read(name, raw.Get(), log);
  if (hr == E_INVALIDARG) return false;  // the bag has no such value
  if (SUCCEEDED(hr)) hr = VariantChangeType(out->Get(), raw.Get(), 0, type);
  if (FAILED(hr)) {
    *failure = hr;
    return false;
  }
  return true;
}

// A 32-bit word from a bag: written as a signed long, it may come back as any
// number type or as text, signed or unsigned.
bool ReadBagWord(IPropertyBag* bag, const wchar_t* name, IErrorLog* log, std::uint32_t* out,
                 HRESULT* failure) {
  win32::UniqueVariant value;
  // The first attempt reports into a local, because failing as a signed number is not final. The
  // text "4278190080" overflows VT_I4 but converts to VT_UI4 and yields 0xFF000000.
  HRESULT signedFailure = S_OK;
  if (ReadBagValue(bag, name, VT_I4, log, &value, &signedFailure)) {
    *out = static_cast<std::uint32_t>(V_I4(value.Get()));
    return true;
  }
  // No failure recorded means the bag has no such value, so a second read is pointless.
  if (signedFailure == S_OK) return false;
  if (ReadBagValue(bag, name, VT_UI4, log, &value, failure)) {
    *out = V_UI4(value.Get());
    return true;
  }
  return false;
}

// A stock property's value name in a bag: its automation name.
std::wstring BagName(std::string_view name) { return std::wstring(name.begin(), name.end()); }

}  // namespace

HRESULT ActiveXControl::WriteStream(IStream* stream) const {
  HRESULT hr = WriteWord(stream, kPropertySetVersion);
  for (const StockProperty& property : kStockProperties) {
    if (FAILED(hr)) break;
    if (property.color != nullptr) {
      hr = WriteWord(stream, this->*property.color);
      continue;
    }
    const std::wstring& value = this->*property.text;
    hr = WriteWord(stream, static_cast<std::uint32_t>(value.size()));
    for (std::size_t i = 0; SUCCEEDED(hr) && i < value.size(); ++i) {
      const auto unit = static_cast<std::uint16_t>(value[i]);
      const unsigned char bytes[2] = {static_cast<unsigned char>(unit),
                                      static_cast<unsigned char>(unit >> 8)};
      hr = WriteAll(stream, bytes, sizeof bytes);
    }
  }
  return hr;
}

HRESULT ActiveXControl::ReadStream(IStream* stream) {
  std::uint32_t version = 0;
  HRESULT hr = ReadWord(stream, &version);
  if (FAILED(hr)) return hr;
  if (!KnownVersion(version)) return STG_E_OLDFORMAT;
  // Everything is read and checked before any property changes.
  constexpr std::size_t count = std::size(kStockProperties);
  std::wstring texts[count];
  std::uint32_t colors[count] = {};
  for (std::size_t p = 0; p < count; ++p) {
    if (kStockProperties[p].color != nullptr) {
      hr = ReadWord(stream, &colors[p]);
      if (FAILED(hr)) return hr;
      continue;
    }
    std::uint32_t length = 0;
    hr = ReadWord(stream, &length);
    if (FAILED(hr)) return hr;
    if (length > kMaxTextLength) return STG_E_READFAULT;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length) * 2);
    if (length > 0) hr = ReadAll(stream, bytes.data(), static_cast<ULONG>(bytes.size()));
    if (FAILED(hr)) return hr;
    texts[p].assign(length, L'\0');
    for (std::uint32_t i = 0; i < length; ++i) {
      texts[p][i] = static_cast<wchar_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
  }
  for (std::size_t p = 0; p < count; ++p) {
    if (kStockProperties[p].color != nullptr && !IsValidColor(colors[p])) {
      return CTL_E_INVALIDPROPERTYVALUE;
    }
  }
  for (std::size_t p = 0; p < count; ++p) {
    const StockProperty& property = kStockProperties[p];
    if (property.color != nullptr) {
      this->*property.color = colors[p];
    } else {
      this->*property.text = std::move(texts[p]);
    }
  }
  ShowLoadedProperties();
  return S_OK;
}

void ActiveXControl::ShowLoadedProperties() {
  if (window == nullptr) return;
  SetWindowTextW(window, text.c_str());
  InvalidateRect(window, nullptr, TRUE);
}

HRESULT ActiveXControl::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = info.clsid;
  return S_OK;
}

// S_FALSE is also a success code, so callers must compare with S_OK rather than use SUCCEEDED.
HRESULT ActiveXControl::IsDirty() { return dirty ? S_OK : S_FALSE; }

HRESULT ActiveXControl::InitNew() {
  ResetProperties();
  dirty = false;
  return S_OK;
}

// Each call below that reaches the container's stream, storage or bag holds
// the object: a container may let go of it inside that call.

HRESULT ActiveXControl::Load(LPSTREAM stream) {
  if (stream == nullptr) return E_POINTER;
  ComPtr<IOleObject> self(this);
  const HRESULT hr = ReadStream(stream);
  if (SUCCEEDED(hr)) dirty = false;
  return hr;
}

HRESULT ActiveXControl::Save(LPSTREAM stream, BOOL clearDirty) {
  if (stream == nullptr) return E_POINTER;
  ComPtr<IOleObject> self(this);
  const HRESULT hr = WriteStream(stream);
  if (SUCCEEDED(hr) && clearDirty) dirty = false;
  return hr;
}

HRESULT ActiveXControl::GetSizeMax(ULARGE_INTEGER* size) {
  if (size == nullptr) return E_POINTER;
  ULONGLONG bytes = 4;  // the version word
  for (const StockProperty& property : kStockProperties) {
    bytes += 4;  // a colour, or a text's length
    if (property.text != nullptr) bytes += 2 * static_cast<ULONGLONG>((this->*property.text).size());
  }
  size->QuadPart = bytes;
  return S_OK;
}

HRESULT ActiveXControl::InitNew(IStorage* target) {
  if (target == nullptr) return E_POINTER;
  ResetProperties();
  dirty = false;
  storage = ComPtr<IStorage>(target);
  return S_OK;
}

HRESULT ActiveXControl::Load(IStorage* source) {
  if (source == nullptr) return E_POINTER;
  ComPtr<IOleObject> self(this);
  ComPtr<IStream> stream;
  HRESULT hr = source->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                  stream.Put());
  if (SUCCEEDED(hr)) hr = Load(stream.Get());
  if (SUCCEEDED(hr)) storage = ComPtr<IStorage>(source);
  return hr;
}

HRESULT ActiveXControl::Save(IStorage* target, BOOL sameAsLoad) {
  if (target == nullptr) return E_POINTER;
  ComPtr<IOleObject> self(this);
  ComPtr<IStream> stream;
  HRESULT hr = target->CreateStream(kContentsStream,
                                    STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                    stream.Put());
  if (SUCCEEDED(hr)) hr = Save(stream.Get(), sameAsLoad);
  return hr;
}

// A null target means the storage already held stays in use.
HRESULT ActiveXControl::SaveCompleted(IStorage* target) {
  if (target != nullptr) storage = ComPtr<IStorage>(target);
  return S_OK;
}

HRESULT ActiveXControl::HandsOffStorage() {
  storage.Reset();
  return S_OK;
}

HRESULT ActiveXControl::Load(IPropertyBag* bag, IErrorLog* log) {
  if (bag == nullptr) return E_POINTER;
  ComPtr<IOleObject> self(this);
  HRESULT failure = S_OK;
  std::uint32_t version = 0;
  if (ReadBagWord(bag, L"Version", log, &version, &failure) && !KnownVersion(version)) {
    return STG_E_OLDFORMAT;
  }
  // Every value is read, then all are checked, before any property changes.
  constexpr std::size_t count = std::size(kStockProperties);
  bool present[count] = {};
  win32::UniqueVariant texts[count];
  std::uint32_t colors[count] = {};
  for (std::size_t p = 0; p < count; ++p) {
    const StockProperty& property = kStockProperties[p];
    const std::wstring name = BagName(property.name);
    present[p] = property.text != nullptr
                     ? ReadBagValue(bag, name.c_str(), VT_BSTR, log, &texts[p], &failure)
                     : ReadBagWord(bag, name.c_str(), log, &colors[p], &failure);
  }
  if (FAILED(failure)) return failure;
  for (std::size_t p = 0; p < count; ++p) {
    if (!present[p]) continue;
    if (kStockProperties[p].text != nullptr) {
      if (SysStringLen(V_BSTR(texts[p].Get())) > kMaxTextLength) return E_INVALIDARG;
    } else if (!IsValidColor(colors[p])) {
      return CTL_E_INVALIDPROPERTYVALUE;
    }
  }
  ResetProperties();
  for (std::size_t p = 0; p < count; ++p) {
    if (!present[p]) continue;
    const StockProperty& property = kStockProperties[p];
    if (property.color != nullptr) {
      this->*property.color = colors[p];
    } else {
      const BSTR b = V_BSTR(texts[p].Get());
      (this->*property.text).assign(b != nullptr ? b : L"", b != nullptr ? SysStringLen(b) : 0);
    }
  }
  ShowLoadedProperties();
  dirty = false;
  return S_OK;
}

HRESULT ActiveXControl::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
  if (bag == nullptr) return E_POINTER;
  ComPtr<IOleObject> self(this);
  win32::UniqueVariant value;
  V_VT(value.Get()) = VT_I4;
  V_I4(value.Get()) = static_cast<LONG>(kPropertySetVersion);
  HRESULT hr = bag->Write(L"Version", value.Get());
  for (const StockProperty& property : kStockProperties) {
    if (FAILED(hr)) break;
    value.Reset();
    if (property.color != nullptr) {
      V_VT(value.Get()) = VT_I4;
      V_I4(value.Get()) = static_cast<LONG>(this->*property.color);
    } else {
      const std::wstring& text = this->*property.text;
      V_VT(value.Get()) = VT_BSTR;
      V_BSTR(value.Get()) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (V_BSTR(value.Get()) == nullptr) {
        hr = E_OUTOFMEMORY;
        break;
      }
    }
    hr = bag->Write(BagName(property.name).c_str(), value.Get());
  }
  if (SUCCEEDED(hr) && clearDirty) dirty = false;
  return hr;
}

}  // namespace palvo

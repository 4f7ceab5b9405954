#include "statements/json_writer.h"

#include <cstdio>

#include "platform/reg_text_codec.h"

namespace palvo {

std::string JsonString(std::string_view text) {
  std::string wellFormed;
  if (!IsValidUtf8(text)) {
    // The round trip through UTF-16 replaces each ill-formed part by U+FFFD.
    const std::vector<std::uint8_t> wide = Utf8ToUtf16Le(text);
    Utf16LeToUtf8(wide.data(), wide.size(), &wellFormed);
    text = wellFormed;
  }
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

void JsonWriter::BeginValue() {
  if (afterKey) {
    afterKey = false;
    return;
  }
  if (!open.empty()) {
    if (open.back()) text += ',';
    open.back() = true;
  }
}

JsonWriter& JsonWriter::Open(char bracket) {
  BeginValue();
  text += bracket;
  open.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
  text += bracket;
  if (!open.empty()) open.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginObject() { return Open('{'); }
JsonWriter& JsonWriter::EndObject() { return Close('}'); }
JsonWriter& JsonWriter::BeginArray() { return Open('['); }
JsonWriter& JsonWriter::EndArray() { return Close(']'); }

JsonWriter& JsonWriter::Key(std::string_view name) {
  BeginValue();
  text += JsonString(name);
  text += ':';
  afterKey = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  BeginValue();
  text += JsonString(value);
  return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
  BeginValue();
  text += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeginValue();
  text += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeginValue();
  text += "null";
  return *this;
}

}  // namespace palvo

// A JSON text built in order: objects, arrays, strings, integers, booleans
// and null. The writer places commas and colons; the caller opens and closes
// containers in pairs and gives each member of an object its key first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace palvo {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The key of the next member of the object being written.
  JsonWriter& Key(std::string_view name);
  JsonWriter& String(std::string_view text);
  JsonWriter& Int(std::int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // The text so far, on one line.
  const std::string& Text() const { return text; }

 private:
  // An object or array begins with `bracket` as a value of its own, and ends.
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);
  // Starts a value: a comma before every value of a container but the first.
  void BeginValue();

  std::string text;
  // For each container still open: whether it has a value yet.
  std::vector<bool> open;
  bool afterKey = false;
};

// `text` as a JSON string: in double quotes, with '"', '\' and control
// characters escaped; text that is not well-formed UTF-8 has each ill-formed
// part replaced by U+FFFD, so that the result always is.
std::string JsonString(std::string_view text);

}  // namespace palvo

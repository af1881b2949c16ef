#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A small writer of one JSON document (RFC 8259). Commas and nesting are
// kept by the writer; every string goes through EscapeForJson.
class CJsonWriter {
 public:
  // indent 0 writes the document on one line.
  explicit CJsonWriter(int indent = 0) : indent_(indent) {}

  CJsonWriter& BeginObject();
  CJsonWriter& EndObject();
  CJsonWriter& BeginArray();
  CJsonWriter& EndArray();
  // Inside an object: the name of the next value.
  CJsonWriter& Key(std::string_view name);

  CJsonWriter& String(std::string_view value);
  CJsonWriter& Number(int64_t value);
  CJsonWriter& Bool(bool value);
  CJsonWriter& Null();

  // A text, or null when it is empty (a time or an address not known).
  CJsonWriter& FieldOrNull(std::string_view name, std::string_view value) {
    Key(name);
    return value.empty() ? Null() : String(value);
  }

  // Key and value in one call.
  template <typename T>
  CJsonWriter& Field(std::string_view name, const T& value) {
    Key(name);
    return Value(value);
  }

  // True once every object and array is closed and a value was written.
  bool Complete() const { return scopes_.empty() && wroteValue_; }
  const std::string& Text() const { return text_; }

 private:
  struct Scope {
    bool object;
    bool empty = true;
  };

  CJsonWriter& Value(std::string_view value) { return String(value); }
  CJsonWriter& Value(const std::string& value) { return String(value); }
  CJsonWriter& Value(const char* value) { return String(value); }
  CJsonWriter& Value(bool value) { return Bool(value); }
  CJsonWriter& Value(int value) { return Number(value); }
  CJsonWriter& Value(uint32_t value) { return Number(value); }
  CJsonWriter& Value(int64_t value) { return Number(value); }
  CJsonWriter& Value(uint64_t value) { return Number(static_cast<int64_t>(value)); }

  void BeforeValue();
  void NewLine(size_t depth);
  CJsonWriter& Close(bool object, char bracket);

  std::string text_;
  std::vector<Scope> scopes_;
  int indent_;
  bool keyPending_ = false;
  bool wroteValue_ = false;
};

/*
 * Builds one JSON document as text, appended call by call. Each value passes through BeforeValue,
 * which settles comma, line break and indentation from the innermost entry of scopes_; Key does
 * the same work for object members. Begin calls push a scope and End calls pop it through Close,
 * so calls must nest. The order is checked by asserts, which vanish under NDEBUG.
 */
#include "frontend/json_writer.h"

#include <cassert>

#include "frontend/text_escape.h"

void CJsonWriter::NewLine(size_t depth) {
  if (indent_ <= 0) return;
  text_ += '\n';
  // With indent 2, a member at depth 2 starts after four blanks.
  text_.append(depth * static_cast<size_t>(indent_), ' ');
}

void CJsonWriter::BeforeValue() {
  // Key has already written the comma and line break, so the value follows it directly.
  if (keyPending_) {
    keyPending_ = false;
    return;
  }
  assert((scopes_.empty() ? !wroteValue_ : !scopes_.back().object) &&
         "a value inside an object needs a key, and a document holds one value");
  if (scopes_.empty()) {
    wroteValue_ = true;
    return;
  }
  Scope& scope = scopes_.back();
  if (!scope.empty) text_ += ',';
  scope.empty = false;
  NewLine(scopes_.size());
}

CJsonWriter& CJsonWriter::Key(std::string_view name) {
  assert(!scopes_.empty() && scopes_.back().object && !keyPending_ &&
         "a key belongs inside an object, once per value");
  Scope& scope = scopes_.back();
  if (!scope.empty) text_ += ',';
  scope.empty = false;
  NewLine(scopes_.size());
  text_ += '"';
  text_ += EscapeForJson(name);
  text_ += indent_ > 0 ? "\": " : "\":";
  keyPending_ = true;
  return *this;
}

CJsonWriter& CJsonWriter::BeginObject() {
  BeforeValue();
  text_ += '{';
  scopes_.push_back({true});
  return *this;
}

CJsonWriter& CJsonWriter::BeginArray() {
  BeforeValue();
  text_ += '[';
  scopes_.push_back({false});
  return *this;
}

CJsonWriter& CJsonWriter::Close([[maybe_unused]] bool object, char bracket) {
  assert(!scopes_.empty() && scopes_.back().object == object && !keyPending_ &&
         "closing what was not opened");
  // Read before the pop removes the scope. An empty container stays {} or [] on one line;
  // otherwise the bracket lines up with the line that opened it.
  bool empty = scopes_.back().empty;
  scopes_.pop_back();
  if (!empty) NewLine(scopes_.size());
  text_ += bracket;
  if (scopes_.empty()) wroteValue_ = true;
  return *this;
}

CJsonWriter& CJsonWriter::EndObject() {
  return Close(true, '}');
}
CJsonWriter& CJsonWriter::EndArray() {
  return Close(false, ']');
}

CJsonWriter& CJsonWriter::String(std::string_view value) {
  BeforeValue();
  text_ += '"';
  text_ += EscapeForJson(value);
  text_ += '"';
  return *this;
}

CJsonWriter& CJsonWriter::Number(int64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
  return *this;
}

CJsonWriter& CJsonWriter::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
  return *this;
}

CJsonWriter& CJsonWriter::Null() {
  BeforeValue();
  text_ += "null";
  return *this;
}

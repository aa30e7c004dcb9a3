// The program's one JSON reader and writer. Every JSON text the program reads
// (response bodies, the config file, the update cache) or writes (request
// bodies, files, the json and table output) goes through these functions, so
// their rules are what users and the service see:
//
// Reader: strict RFC 8259 (no comments, trailing commas, NaN, BOM...), at most
// 10000 nested levels, numbers to the nearest double, invalid UTF-8 and lone
// surrogates become U+FFFD, the last of duplicate keys wins. Failure messages
// name the offending byte and where it stood ("invalid character 'x' looking
// for beginning of value", "unexpected end of JSON input").
//
// Writer: object members in ascending byte order of their keys, <, > and &
// escaped as \u003c..., shortest round-trip numbers (exponent form below 1e-6
// and from 1e21), integers in plain decimal.
//
// Nothing here recurses on the nesting depth: values 10000 levels deep are
// read, written, copied and destroyed with explicit stacks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace qf::json {

// kNumber is a double (what the reader produces); kInteger is for values the
// program builds itself (request bodies) and is written in plain decimal.
enum class Type { kNull, kBool, kNumber, kInteger, kString, kArray, kObject };

class Value {
 public:
  using Member = std::pair<std::string, Value>;

  Value() = default;  // null
  ~Value();
  Value(const Value& other);
  Value(Value&& other) noexcept : type_(other.type_), u_(other.u_) { other.type_ = Type::kNull; }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;

  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value Number(double d);
  static Value Integer(int64_t i);
  static Value String(std::string s);
  static Value Array();   // empty array
  static Value Object();  // empty object

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::kNull; }
  bool is_bool() const { return type_ == Type::kBool; }
  // Numbers of either kind.
  bool is_number() const { return type_ == Type::kNumber || type_ == Type::kInteger; }
  bool is_integer() const { return type_ == Type::kInteger; }
  bool is_string() const { return type_ == Type::kString; }
  bool is_array() const { return type_ == Type::kArray; }
  bool is_object() const { return type_ == Type::kObject; }

  // Accessors: calling one for the wrong type is a programming error
  // (asserted); in release builds they return false / 0 / empty.
  bool as_bool() const;
  double as_number() const;    // kNumber, or kInteger converted
  int64_t as_integer() const;  // kInteger, or kNumber truncated
  const std::string& as_string() const;

  // Arrays.
  const std::vector<Value>& items() const;
  std::vector<Value>& items();
  void Append(Value v);

  // Objects: members in ascending byte order of keys, each key once.
  const std::vector<Member>& members() const;
  // The member with exactly this key, or nullptr (also for non-objects).
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // Inserts the member, or replaces the value of an existing one.
  void Set(std::string key, Value v);

  // Deep equality; kNumber and kInteger compare by numeric value.
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  struct ObjectRep;
  friend class ValueBuilder;

  void Reset();  // back to null, freeing children without recursion

  Type type_ = Type::kNull;
  union U {
    bool b;
    double d;
    int64_t i;
    std::string* s;
    std::vector<Value>* a;
    ObjectRep* o;
  } u_{};
};

// Decodes exactly one JSON text. On failure the message is the reader's
// ("unexpected end of JSON input", "invalid character ',' after array
// element", "invalid character '[' exceeded max depth" for the bracket that
// opens level 10001, or for a number beyond the double range "cannot read
// number 1e400 into a double").
Result<Value> Parse(std::string_view text);

// Compact form: {"a":1,"b":[true,null]}.
std::string Encode(const Value& v);
// Indented form: each element or member on its own line, the prefix first on
// every new line, then indent once per enclosing level; ": " after keys.
std::string EncodeIndented(const Value& v, std::string_view prefix, std::string_view indent);

// Re-indents compact (or any valid) JSON text the same way EncodeIndented
// lays out a value. Whitespace between tokens is dropped.
std::string Indent(std::string_view json, std::string_view prefix, std::string_view indent);

// Fixed records (config file, update cache): the member for the record field
// `name`. A key selects the field when it equals the name exactly or ignoring
// letter case; when several keys select it, the one that came last in the
// parsed text wins, as if the keys were assigned in order. nullptr when no
// key selects it or obj is not an object.
const Value* FindField(const Value& obj, std::string_view name);

// Kind name of a value as users know it: "null", "bool", "number", "string",
// "array", "object".
std::string_view KindName(const Value& v);

// The error for valid JSON that does not fit where it was meant to go:
// "cannot read array into config record"; `target` names the
// destination ("config record", "string field base_url", ...).
Error TypeMismatch(const Value& found, std::string_view target);

// Writer pieces, shared with the output code.
void AppendString(std::string& out, std::string_view s);  // quoted, escaped
void AppendNumber(std::string& out, double d);            // shortest, JSON number form
void AppendInteger(std::string& out, int64_t i);

}  // namespace qf::json

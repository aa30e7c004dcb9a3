// Value: the decoded tree, with copying, comparison and destruction done
// with explicit stacks so that deeply nested values never exhaust the call
// stack.

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/utf8.h"
#include "json/document.h"
#include "json/json.h"

namespace qf::json {

// Owns strings, arrays and objects through raw pointers in a tagged union, and converts that tree
// from and to JSON text. Parse turns a Document's node table into a Value by filling containers
// that were sized beforehand; Encode walks the tree back to text. Binary search in Find and Set,
// and the pairwise comparison in operator==, depend on members staying sorted by key. The order
// vector lets FindField tell which of several matching keys came last in the text; it is filled by
// parsing, carried along by copying and cleared by Set.
struct Value::ObjectRep {
  std::vector<Member> members;  // sorted by key bytes
  // For parsed objects: the position in the text of each member's key
  // (parallel to members); empty once the program changed the object.
  std::vector<uint32_t> order;
};

// Builds and walks Values on behalf of the free functions here.
class ValueBuilder {
 public:
  // Makes dst an empty container of src's type and size (keys copied), or a
  // copy of src when it is a scalar.
  static void ShallowCopy(const Value& src, Value& dst) {
    dst.Reset();
    dst.type_ = src.type_;
    switch (src.type_) {
      case Type::kString:
        dst.u_.s = new std::string(*src.u_.s);
        break;
      case Type::kArray:
        // The elements start out null; the copy loop in operator= fills them later through
        // pointers into this vector.
        dst.u_.a = new std::vector<Value>(src.u_.a->size());
        break;
      case Type::kObject: {
        auto* rep = new Value::ObjectRep;
        rep->members.reserve(src.u_.o->members.size());
        for (const auto& m : src.u_.o->members) rep->members.emplace_back(m.first, Value());
        rep->order = src.u_.o->order;
        dst.u_.o = rep;
        break;
      }
      default:
        // A scalar lives in the union itself, so copying the union copies the value.
        dst.u_ = src.u_;
    }
  }

  // Moves the non-empty containers among v's children into out.
  static void TakeChildren(Value& v, std::vector<Value>& out) {
    auto take = [&out](Value& child) {
      // Scalars, strings and empty containers stay where they are, since destroying them goes no
      // deeper. A child that is moved out leaves a null behind, so deleting the parent's storage
      // does not free it a second time.
      if ((child.type_ == Type::kArray && !child.u_.a->empty()) ||
          (child.type_ == Type::kObject && !child.u_.o->members.empty())) {
        out.push_back(std::move(child));
      }
    };
    if (v.type_ == Type::kArray) {
      for (Value& c : *v.u_.a) take(c);
    } else if (v.type_ == Type::kObject) {
      for (auto& m : v.u_.o->members) take(m.second);
    }
  }

  // There is no type check: v must be an object, or the wrong union member is read.
  static Value::ObjectRep* Rep(const Value& v) { return v.u_.o; }

  // Sets dst to the value of node i; containers come out empty but sized.
  static void FromNode(const Document& doc, uint32_t i, Value& dst) {
    // dst must be null on entry: the kNull case leaves it untouched, and the container cases
    // overwrite type_ and u_ without releasing anything.
    const Node& n = doc.nodes[i];
    switch (n.type) {
      case NodeType::kNull:
        break;
      case NodeType::kFalse:
        dst = Value::Bool(false);
        break;
      case NodeType::kTrue:
        dst = Value::Bool(true);
        break;
      case NodeType::kNumber:
        dst = Value::Number(n.number);
        break;
      case NodeType::kString:
        dst = Value::String(std::string(doc.str(i)));
        break;
      case NodeType::kArray:
        dst.type_ = Type::kArray;
        dst.u_.a = new std::vector<Value>(n.count);
        break;
      case NodeType::kObject: {
        dst.type_ = Type::kObject;
        auto* rep = new Value::ObjectRep;
        rep->members.resize(n.count);
        rep->order.resize(n.count);
        for (uint32_t k = 0; k < n.count; ++k) {
          uint32_t key = doc.member_key(i, k);
          rep->members[k].first.assign(doc.str(key));
          // The node index serves as the position, as a later key has a higher index.
          rep->order[k] = key;
        }
        dst.u_.o = rep;
        break;
      }
    }
  }
};

Value::~Value() {
  Reset();
}

void Value::Reset() {
  switch (type_) {
    case Type::kString:
      delete u_.s;
      break;
    case Type::kArray:
    case Type::kObject: {
      // The children have to leave before the delete, or the vector's destructor would destroy
      // them recursively. For [[[1]]], the outer array hands [[1]] to pending and is deleted; then
      // [[1]] is popped and hands over [1], which holds only a scalar and ends the loop.
      std::vector<Value> pending;
      ValueBuilder::TakeChildren(*this, pending);
      if (type_ == Type::kArray) {
        delete u_.a;
      } else {
        delete u_.o;
      }
      while (!pending.empty()) {
        Value v = std::move(pending.back());
        pending.pop_back();
        ValueBuilder::TakeChildren(v, pending);
        // v now holds no nested containers: destroying it does not recurse.
      }
      break;
    }
    default:
      break;
  }
  // Back to null, so that a further Reset(), such as the destructor's, frees nothing twice.
  type_ = Type::kNull;
  u_ = {};
}

Value::Value(const Value& other) {
  *this = other;
}

// The copy is completed in a separate value before the old tree is released, so other may be a
// part of *this, as in v = v.items()[0].
Value& Value::operator=(const Value& other) {
  if (this == &other) return *this;
  Value copy;
  std::vector<std::pair<const Value*, Value*>> work{{&other, &copy}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    ValueBuilder::ShallowCopy(*src, *dst);
    if (src->type_ == Type::kArray) {
      for (size_t k = 0; k < src->u_.a->size(); ++k) {
        // These pointers stay valid while queued because ShallowCopy gave the target its final
        // size and nothing grows it afterwards.
        work.emplace_back(&(*src->u_.a)[k], &(*dst->u_.a)[k]);
      }
    } else if (src->type_ == Type::kObject) {
      for (size_t k = 0; k < src->u_.o->members.size(); ++k) {
        work.emplace_back(&src->u_.o->members[k].second, &dst->u_.o->members[k].second);
      }
    }
  }
  return *this = std::move(copy);
}

// Takes over the pointer and leaves other null, so the storage keeps exactly one owner. Reset()
// runs before other is read, so other must not be stored inside *this.
Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Reset();
    type_ = other.type_;
    u_ = other.u_;
    other.type_ = Type::kNull;
    other.u_ = {};
  }
  return *this;
}

Value Value::Bool(bool b) {
  Value v;
  v.type_ = Type::kBool;
  v.u_.b = b;
  return v;
}
Value Value::Number(double d) {
  Value v;
  v.type_ = Type::kNumber;
  v.u_.d = d;
  return v;
}
Value Value::Integer(int64_t i) {
  Value v;
  v.type_ = Type::kInteger;
  v.u_.i = i;
  return v;
}
Value Value::String(std::string s) {
  Value v;
  v.type_ = Type::kString;
  v.u_.s = new std::string(std::move(s));
  return v;
}
Value Value::Array() {
  Value v;
  v.type_ = Type::kArray;
  v.u_.a = new std::vector<Value>();
  return v;
}
Value Value::Object() {
  Value v;
  v.type_ = Type::kObject;
  v.u_.o = new ObjectRep();
  return v;
}

// Like the other const accessors, this asserts the type; with assertions compiled out, a mismatch
// yields a neutral value, here false.
bool Value::as_bool() const {
  assert(type_ == Type::kBool);
  return type_ == Type::kBool && u_.b;
}
double Value::as_number() const {
  assert(is_number());
  if (type_ == Type::kNumber) return u_.d;
  // Beyond 2^53 the conversion may round: 9007199254740993 becomes 9007199254740992.
  if (type_ == Type::kInteger) return static_cast<double>(u_.i);
  return 0;
}
int64_t Value::as_integer() const {
  assert(is_number());
  if (type_ == Type::kInteger) return u_.i;
  if (type_ == Type::kNumber) {
    double d = u_.d;
    // Casting a double outside the int64_t range is undefined, hence the test first. -2^63 is
    // itself representable and allowed, while 2^63 is one too many and excluded. The negated form
    // also sends NaN to 0. What passes is truncated toward zero, so -2.7 gives -2.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
    return static_cast<int64_t>(d);
  }
  return 0;
}
const std::string& Value::as_string() const {
  assert(type_ == Type::kString);
  // Static, so that the returned reference outlives the call.
  static const std::string kEmpty;
  return type_ == Type::kString ? *u_.s : kEmpty;
}

const std::vector<Value>& Value::items() const {
  assert(type_ == Type::kArray);
  static const std::vector<Value> kEmpty;
  return type_ == Type::kArray ? *u_.a : kEmpty;
}
// With assertions compiled out, a value of another type is replaced by an empty array and its old
// content is lost; Append inherits this.
std::vector<Value>& Value::items() {
  if (type_ != Type::kArray) {
    assert(false && "items() on a non-array");
    *this = Array();
  }
  return *u_.a;
}
void Value::Append(Value v) {
  items().push_back(std::move(v));
}

const std::vector<Value::Member>& Value::members() const {
  assert(type_ == Type::kObject);
  static const std::vector<Member> kEmpty;
  return type_ == Type::kObject ? u_.o->members : kEmpty;
}

namespace {
// Compares against a string_view so that a lookup builds no std::string. It must agree with the
// order in which members are sorted.
bool KeyLess(const Value::Member& m, std::string_view key) {
  return m.first < key;
}
}  // namespace

// A non-object gives nullptr just as a missing key does, without an assertion. The pointer leads
// into the members vector, so a Set that inserts a key can invalidate it.
const Value* Value::Find(std::string_view key) const {
  if (type_ != Type::kObject) return nullptr;
  auto& ms = u_.o->members;
  auto it = std::lower_bound(ms.begin(), ms.end(), key, KeyLess);
  return it != ms.end() && it->first == key ? &it->second : nullptr;
}
Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(key));
}

void Value::Set(std::string key, Value v) {
  if (type_ != Type::kObject) {
    assert(false && "Set() on a non-object");
    *this = Object();
  }
  auto& ms = u_.o->members;
  // An insertion would put the positions out of step with members, so they are dropped, even when
  // only a value is replaced. From then on FindField treats the object as built by the program.
  u_.o->order.clear();
  auto it = std::lower_bound(ms.begin(), ms.end(), std::string_view(key), KeyLess);
  if (it != ms.end() && it->first == key) {
    it->second = std::move(v);
  } else {
    // Inserting at the lower bound keeps the keys sorted and unique.
    ms.emplace(it, std::move(key), std::move(v));
  }
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->is_number() && y->is_number()) {
      // Two integers are compared exactly, since as doubles 2^53 and 2^53 + 1 would look equal. A
      // mixed pair is compared as doubles, so Integer(1) equals Number(1.0).
      if (x->type() == Type::kInteger && y->type() == Type::kInteger) {
        if (x->as_integer() != y->as_integer()) return false;
      } else if (x->as_number() != y->as_number()) {
        return false;
      }
      continue;
    }
    if (x->type() != y->type()) return false;
    switch (x->type()) {
      case Type::kNull:
        break;
      case Type::kBool:
        if (x->as_bool() != y->as_bool()) return false;
        break;
      case Type::kString:
        if (x->as_string() != y->as_string()) return false;
        break;
      case Type::kArray: {
        const auto &xi = x->items(), &yi = y->items();
        if (xi.size() != yi.size()) return false;
        for (size_t k = 0; k < xi.size(); ++k) work.emplace_back(&xi[k], &yi[k]);
        break;
      }
      case Type::kObject: {
        // Both sides are sorted, so equal objects have the same key at each index, whatever order
        // the keys were written in; the order vector plays no part.
        const auto &xm = x->members(), &ym = y->members();
        if (xm.size() != ym.size()) return false;
        for (size_t k = 0; k < xm.size(); ++k) {
          if (xm[k].first != ym[k].first) return false;
          work.emplace_back(&xm[k].second, &ym[k].second);
        }
        break;
      }
      default:
        break;
    }
  }
  return true;
}

Result<Value> Parse(std::string_view text) {
  auto doc = ParseDocument(text);
  if (!doc) return std::move(doc).error();
  const Document& d = *doc;
  Value root;
  ValueBuilder::FromNode(d, 0, root);
  struct Frame {
    uint32_t node;
    uint32_t k;
    uint32_t next;  // arrays: node of the next element
    Value* dst;
  };
  std::vector<Frame> stack;
  // An empty root container may be pushed too: its frame has k == count at once and is popped.
  if (root.is_array() || root.is_object()) stack.push_back(Frame{0, 0, 1, &root});
  while (!stack.empty()) {
    // f refers into the stack, so it must not be used after the push_back below, which may
    // reallocate. That is why k and next are advanced before it.
    Frame& f = stack.back();
    const Node& n = d.nodes[f.node];
    if (f.k == n.count) {
      stack.pop_back();
      continue;
    }
    uint32_t child;
    Value* dst;
    if (n.type == NodeType::kArray) {
      child = f.next;
      // Elements can span several nodes, so the start of the following one is remembered. In
      // [1,[2]] the nodes are 0 for the outer array, 1 for the number, 2 for the inner array and 3
      // for its number: next goes from 1 to 2, and then past the inner array to 4.
      f.next = d.next(child);
      dst = &f.dst->items()[f.k];
    } else {
      // A member's value is the node right after its key.
      child = d.member_key(f.node, f.k) + 1;
      dst = &ValueBuilder::Rep(*f.dst)->members[f.k].second;
    }
    ++f.k;
    ValueBuilder::FromNode(d, child, *dst);
    NodeType t = d.nodes.type(child);
    // Only a container with children needs a frame; FromNode has already finished the rest. dst
    // stays valid because the parent was created at its full size.
    if ((t == NodeType::kArray || t == NodeType::kObject) && d.nodes.count(child) > 0) {
      stack.push_back(Frame{child, 0, child + 1, dst});
    }
  }
  return root;
}

std::string Encode(const Value& v) {
  std::string out;
  struct Frame {
    const Value* v;
    size_t k;
  };
  std::vector<Frame> stack;
  const Value* cur = &v;
  // Each round writes one scalar or one opening bracket; the inner loop then closes finished
  // containers and picks the next value. For [1,{}] it writes [ and 1, then a comma and {, and the
  // inner loop closes both with } and ]. A scalar root leaves the stack empty and returns straight
  // away.
  for (;;) {
    switch (cur->type()) {
      case Type::kNull:
        out += "null";
        break;
      case Type::kBool:
        out += cur->as_bool() ? "true" : "false";
        break;
      case Type::kNumber:
        AppendNumber(out, cur->as_number());
        break;
      case Type::kInteger:
        AppendInteger(out, cur->as_integer());
        break;
      case Type::kString:
        AppendString(out, cur->as_string());
        break;
      case Type::kArray:
        out += '[';
        stack.push_back(Frame{cur, 0});
        break;
      case Type::kObject:
        out += '{';
        stack.push_back(Frame{cur, 0});
        break;
    }
    for (;;) {
      if (stack.empty()) return out;
      Frame& f = stack.back();
      bool array = f.v->is_array();
      size_t size = array ? f.v->items().size() : f.v->members().size();
      if (f.k == size) {
        out += array ? ']' : '}';
        stack.pop_back();
        continue;
      }
      if (f.k > 0) out += ',';
      if (array) {
        cur = &f.v->items()[f.k];
      } else {
        // Members come out in key order, so a parsed {"b":1,"a":2} is written as {"a":2,"b":1}.
        const auto& m = f.v->members()[f.k];
        AppendString(out, m.first);
        out += ':';
        cur = &m.second;
      }
      ++f.k;
      break;
    }
  }
}

std::string EncodeIndented(const Value& v, std::string_view prefix, std::string_view indent) {
  return Indent(Encode(v), prefix, indent);
}

namespace {

// Letter case folded the way record keys are matched: ASCII letters, and the
// two non-ASCII characters that fold onto ASCII ones (long s, Kelvin sign).
uint32_t FoldCodePoint(uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + ('a' - 'A');
  if (cp == 0x17F) return 's';
  if (cp == 0x212A) return 'k';
  // Other letters keep their case, so É and é do not match.
  return cp;
}

bool EqualFold(std::string_view a, std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a.data());
  const auto* pe = p + a.size();
  const auto* q = reinterpret_cast<const unsigned char*>(b.data());
  const auto* qe = q + b.size();
  // The lengths are not compared up front because matching texts can differ in size: the Kelvin
  // sign takes three bytes and k takes one.
  while (p < pe && q < qe) {
    uint32_t x = 0, y = 0;
    size_t lx = DecodeUtf8(p, pe, &x), ly = DecodeUtf8(q, qe, &y);
    if (lx == 0 || ly == 0) {
      // Bytes that do not decode match only when both sides fail to decode and the bytes are
      // identical; each side then moves on by one byte.
      if (lx != ly || *p != *q) return false;
      ++p;
      ++q;
      continue;
    }
    if (FoldCodePoint(x) != FoldCodePoint(y)) return false;
    p += lx;
    q += ly;
  }
  // Both must be used up, or a prefix such as "ab" would match "abc".
  return p == pe && q == qe;
}

}  // namespace

const Value* FindField(const Value& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  const auto* rep = ValueBuilder::Rep(obj);
  const auto& ms = rep->members;
  const Value* best = nullptr;
  uint32_t best_pos = 0;
  // Every member is tested, since keys that differ only in case need not be neighbours in byte
  // order.
  for (size_t k = 0; k < ms.size(); ++k) {
    if (!EqualFold(ms[k].first, name)) continue;
    if (rep->order.empty()) {
      // Built by the program: the exact key first, else the first match.
      if (ms[k].first == name) return &ms[k].second;
      if (!best) best = &ms[k].second;
    } else if (!best || rep->order[k] > best_pos) {
      // In a parsed object the last match in the text wins, even over an exact key. For
      // {"A":1,"a":2} the name "A" finds 2; once Set has added some other key, the same lookup
      // finds the exact "A" and gives 1.
      best = &ms[k].second;
      best_pos = rep->order[k];
    }
  }
  return best;
}

std::string_view KindName(const Value& v) {
  switch (v.type()) {
    case Type::kNull:
      return "null";
    case Type::kBool:
      return "bool";
    // Both numeric types share one name, as JSON text does not tell them apart.
    case Type::kNumber:
    case Type::kInteger:
      return "number";
    case Type::kString:
      return "string";
    case Type::kArray:
      return "array";
    case Type::kObject:
      return "object";
  }
  return "value";
}

Error TypeMismatch(const Value& found, std::string_view target) {
  return Error("cannot read " + std::string(KindName(found)) + " into " + std::string(target));
}

}  // namespace qf::json

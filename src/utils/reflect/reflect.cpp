/*
 * Gives reflective access to records, lists and maps: field names are resolved with promotion
 * through embedded records, fields are read and written, elements and map keys are looked up, and
 * every value read comes back normalised by reflectRouter. WalkPath takes a path as a ready chain,
 * as text or as a dynamic value, lets RunCompiled carry the prefix it has a program for, and hands
 * the step it returns to WalkRest, which walks the rest one accessor at a time. Path texts are
 * parsed once per thread and kept in a small per-thread cache, so later walks of the same text
 * reuse the steps and their programs.
 */
#include "utils/reflect/reflect.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/format.h"
#include "utils/reflect/path_program.h"
#include "utils/strings.h"

namespace utils {

namespace {

using reflect_detail::kMaxFollow;

bool IsASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The fields to pass from a record to a (possibly promoted) field: embedded fields
// first, the field itself last.
struct FieldChain {
  // push_back does not check n; FindField searches 16 depths, and a hit at the deepest (depth 15)
  // holds 15 embedded fields plus the field, so n stays within 17.
  static constexpr int kMax = 17;
  const FieldInfo* steps[kMax] = {};
  int n = 0;
  void push_back(const FieldInfo* f) { steps[n++] = f; }
  const FieldInfo* back() const { return steps[n - 1]; }
};

// An embedded field is searched only when it is a record held by value or a pointer to one; any
// other embedded type adds no deeper level.
const TypeInfo* RecordOf(const TypeInfo* t) {
  if (t->kind == Kind::kStruct) return t;
  if (t->kind == Kind::kPtr) {
    const TypeInfo* e = t->elem();
    if (e->kind == Kind::kStruct) return e;
  }
  return nullptr;
}

// Go's rule: the shallowest field of that name wins; two at the same depth hide
// each other.
bool FindField(const TypeInfo* record, std::string_view name, FieldChain& out) {
  // Most names are the record's own fields: found without building levels.
  const FieldInfo* own = nullptr;
  bool any_embedded = false;
  // Own fields come first; two own fields with the same name hide each other, so the search fails
  // at once and deeper levels are never tried.
  for (const FieldInfo& f : record->fields) {
    if (f.name == name) {
      if (own) return false;
      own = &f;
    }
    any_embedded = any_embedded || f.embedded;
  }
  if (own) {
    out.push_back(own);
    return true;
  }
  // With no embedded field, nothing is promoted, so the breadth-first search below could find
  // nothing new.
  if (!any_embedded) return false;
  struct Level {
    const TypeInfo* type;
    FieldChain via;
  };
  // Breadth-first by depth: each Level is a record reached at this depth with the embedded fields
  // that lead to it, and deeper collects the next depth.
  std::vector<Level> level{{record, {}}};
  for (int depth = 0; depth < 16 && !level.empty(); ++depth) {
    int found = 0;
    FieldChain hit;
    std::vector<Level> deeper;
    for (const Level& l : level) {
      for (const FieldInfo& f : l.type->fields) {
        if (f.name == name) {
          ++found;
          hit = l.via;
          hit.push_back(&f);
        }
        if (f.embedded) {
          if (const TypeInfo* inner = RecordOf(f.type())) {
            Level next{inner, l.via};
            next.via.push_back(&f);
            deeper.push_back(std::move(next));
          }
        }
      }
    }
    // Exactly one match at a depth wins; with two, say record A embeds B and C and both have X,
    // found is 2 at depth 1 and X does not resolve; with none the search goes one level deeper.
    if (found == 1) {
      out = std::move(hit);
      return true;
    }
    if (found > 1) return false;
    level = std::move(deeper);
  }
  return false;
}

// A name must start with an ASCII letter; when the exact name is not found and starts in lower
// case, the name with its first letter upper-cased is tried, so "name" can resolve to Name.
base::Result<FieldChain> ResolveAttr(const TypeInfo* record, std::string_view name) {
  if (name.empty() || !IsASCIILetter(name[0])) return base::Errorf("invalid attribute '%s'", name);
  FieldChain chain;
  if (FindField(record, name, chain)) return chain;
  if (name[0] >= 'a' && name[0] <= 'z') {
    std::string upper = UpperFirstLetter(name);
    if (FindField(record, upper, chain)) return chain;
  }
  return base::Errorf("invalid attribute '%s'", name);
}

// The field at the end of chain inside the record at rec; invalid when an
// embedded record on the way sits behind a null pointer.
Value Reach(const Value& rec, const FieldChain& chain, bool& behind_null) {
  // Embedded steps held by pointer are followed; a null one stops the walk with behind_null set
  // and an invalid Value.
  behind_null = false;
  void* p = rec.mutable_ptr();
  bool addressable = rec.CanSet();
  for (int i = 0; i + 1 < chain.n; ++i) {
    const FieldInfo* f = chain.steps[i];
    void* a = f->addr(p);
    const TypeInfo* t = f->type();
    if (t->kind == Kind::kPtr) {
      a = t->deref(a);
      if (a == nullptr) {
        behind_null = true;
        return Value();
      }
      // A record reached through a pointer is writable whether or not the outer record was.
      addressable = true;
    }
    p = a;
  }
  const FieldInfo* last = chain.back();
  return Value::At(last->type(), last->addr(p), addressable);
}

bool IsScalarKind(Kind k) {
  return k == Kind::kBool || IsSignedKind(k) || IsUnsignedKind(k) || IsFloatKind(k) || k == Kind::kString;
}

// Stores v into the field at dst of type ft; false when v cannot be assigned.
bool Assign(const TypeInfo* ft, void* dst, const Value& v) {
  // An invalid value sets the field to its type's zero when the type can be zeroed.
  if (!v.IsValid()) {
    if (!ft->zero) return false;
    ft->zero(dst);
    return true;
  }
  const TypeInfo* vt = v.type();
  if (vt == ft) {
    if (!ft->copy_assign) return false;
    ft->copy_assign(dst, v.ptr());
    return true;
  }
  // A dynamic field takes a value of any type through assign_dynamic; no kind check applies.
  if (ft->kind == Kind::kInterface) return ft->assign_dynamic && ft->assign_dynamic(dst, v);
  // A plain boolean, number or text of the field's kind and width: what
  // normalisation gives back for a field of an enumeration or another text type.
  if (vt->kind != ft->kind) return false;
  // Kinds must match, and the value goes through the field's setter; a kind without a setter
  // refuses the value.
  Kind k = ft->kind;
  if (k == Kind::kBool && ft->set_bool) {
    ft->set_bool(dst, v.Bool());
  } else if (IsSignedKind(k) && ft->set_int) {
    ft->set_int(dst, v.Int());
  } else if (IsUnsignedKind(k) && ft->set_uint) {
    ft->set_uint(dst, v.Uint());
  } else if (IsFloatKind(k) && ft->set_float) {
    ft->set_float(dst, v.Float());
  } else if (k == Kind::kString && ft->set_string) {
    ft->set_string(dst, v.Str());
  } else {
    return false;
  }
  return true;
}

// Kinds a key may have for a map whose key kind is k: integers for integers (the
// map converts and a key that does not fit is not found), the same kind otherwise.
base::Result<Value> Follow(const Value& object, std::initializer_list<Kind> wanted);

// Integer keys of any width or sign are accepted for any integer key kind, either float width for
// float keys, and only the exact kind for every other key kind.
base::Result<Value> FollowToKey(const Value& key, Kind k) {
  if (IsSignedKind(k) || IsUnsignedKind(k)) {
    return Follow(key, {Kind::kInt, Kind::kInt8, Kind::kInt16, Kind::kInt32, Kind::kInt64, Kind::kUint, Kind::kUint8,
                        Kind::kUint16, Kind::kUint32, Kind::kUint64, Kind::kUintptr});
  }
  if (IsFloatKind(k)) return Follow(key, {Kind::kFloat32, Kind::kFloat64});
  return Follow(key, {k});
}

// The wanted kinds are copied without duplicates into a fixed list; kInvalid and any kind past the
// 32nd are dropped.
base::Result<Value> Follow(const Value& object, std::initializer_list<Kind> wanted) {
  Kind list[32];
  std::size_t count = 0;
  for (Kind k : wanted) {
    if (k == Kind::kInvalid || count == std::size(list)) continue;
    bool seen = false;
    for (std::size_t i = 0; i < count; ++i) seen = seen || list[i] == k;
    if (!seen) list[count++] = k;
  }
  if (count == 0) {
    return base::Errorf("at least one valid kind must be specified to reflect object of type %s", object.TypeName());
  }
  Value cur = object;
  // Pointers are dereferenced and dynamic values unwrapped until the current kind is wanted; for a
  // pointer to a pointer to a record with {kStruct}, that takes two derefs. A null on the way, or
  // more than kMaxFollow follows, gives an error.
  for (int step = 0;; ++step) {
    Kind k = cur.kind();
    for (std::size_t i = 0; i < count; ++i) {
      if (list[i] == k) return cur;
    }
    if ((k == Kind::kPtr || k == Kind::kInterface) && step < kMaxFollow) {
      const TypeInfo* t = cur.type();
      if (k == Kind::kPtr) {
        void* e = t->deref(cur.ptr());
        if (e == nullptr) return base::Errorf("object %s is nil", object.TypeName());
        // What a pointer points to is writable unless it is a pointer to const.
        cur = Value::At(t->elem(), e, !cur.PointsToConst());
      } else {
        Value held = t->held(cur.ptr(), cur.CanSet());
        if (!held.IsValid()) return base::Errorf("object %s is nil", object.TypeName());
        cur = held;
      }
      continue;
    }
    return base::Errorf("object type %s is a %s", object.TypeName(), KindName(k));
  }
}

// A failure is never empty: the error alone says why there is no value.
ValueResult Fail(base::Error err) { return ValueResult{Value(), false, std::move(err)}; }

}  // namespace

// Only a chain of length one is an own field; a promoted field gives null. A non-public own field
// is still returned, so callers check is_public.
const FieldInfo* reflect_detail::OwnField(const TypeInfo* record, std::string_view name) {
  auto chain = ResolveAttr(record, name);
  return chain && chain->n == 1 ? chain->back() : nullptr;
}

base::Result<Value> ReflectUntil(const Value& object, std::initializer_list<Kind> kinds) {
  return Follow(object, kinds);
}

// Booleans and floats are copied into held values, and float32 keeps its width; strings, maps and
// slices are viewed and are empty at length zero; a null pointer is invalid and empty; signed and
// unsigned integers other than uintptr become plain ones of their kind; every other kind, uintptr
// included, is invalid and empty.
std::pair<Value, bool> reflectRouter(const Value& value) {
  Value v = value;
  if (v.kind() == Kind::kInterface) v = v.type()->held(v.ptr(), v.CanSet());
  Kind k = v.kind();
  switch (k) {
    case Kind::kBool: return {Value::Hold(v.Bool()), false};
    case Kind::kFloat32: return {Value::Hold(static_cast<float>(v.Float())), false};
    case Kind::kFloat64: return {Value::Hold(v.Float()), false};
    case Kind::kString: return {v, v.Len() == 0};
    case Kind::kStruct:
    case Kind::kArray: return {v, false};
    case Kind::kPtr:
      if (v.type()->deref(v.ptr()) == nullptr) return {Value(), true};
      return {v, false};
    case Kind::kMap:
    case Kind::kSlice: return {v, v.Len() == 0};
    default:
      if (IsSignedKind(k)) return {reflect_detail::PlainInt(k, v.type()->size, v.Int()), false};
      if (IsUnsignedKind(k) && k != Kind::kUintptr) return {reflect_detail::PlainUint(k, v.Uint()), false};
      return {Value(), true};
  }
}

// A dotted name resolves its head here and the rest on the field reached, one segment per
// recursive call.
ValueResult GetAttr(const Value& object, std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view head = name.substr(0, dot);
  std::string_view rest = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  auto rec = ReflectUntil(object, {Kind::kStruct});
  if (!rec) return Fail(base::Errorf("cannot retrieve attribute from object %s: %s", object.TypeName(), rec.error()));
  auto chain = ResolveAttr(rec->type(), head);
  if (!chain) {
    return Fail(base::Errorf("cannot retrieve attribute: %s for object type (%s)", chain.error(), object.TypeName()));
  }
  bool behind_null = false;
  Value field = Reach(*rec, *chain, behind_null);
  // A promoted field of an embedded record that is not there reads as nothing, as
  // a non-public one does.
  if (behind_null) return ValueResult{Value(), true, base::Error()};
  const FieldInfo* f = chain->back();
  if (dot != std::string_view::npos) {
    // A walk cannot pass through a non-public field: it reads as empty nothing, with no error.
    if (!f->is_public) return ValueResult{Value(), true, base::Error()};
    return GetAttr(field, rest);
  }
  // A non-public field is still read when it is a scalar or a string; any other non-public field
  // reads as empty nothing.
  if (!f->is_public && !IsScalarKind(field.kind())) return ValueResult{Value(), true, base::Error()};
  auto [v, empty] = reflectRouter(field);
  return ValueResult{v, empty, base::Error()};
}

// The record must be writable, so a record passed by value is refused; the name is resolved whole,
// with no dotted segments.
base::Error SetAttr(const Value& object, std::string_view name, const Value& value) {
  auto rec = ReflectUntil(object, {Kind::kStruct});
  if (!rec) return base::Errorf("cannot set attribute on object %s: %s", object.TypeName(), rec.error());
  if (!rec->CanSet()) {
    return base::Errorf("cannot set attribute on object %s: %s", object.TypeName(),
                        std::string("struct is not addressable (try passing a struct pointer)"));
  }
  auto chain = ResolveAttr(rec->type(), name);
  if (!chain) return base::Errorf("cannot set attribute: %s for object type (%s)", chain.error(), object.TypeName());
  const FieldInfo* f = chain->back();
  bool behind_null = false;
  Value field = Reach(*rec, *chain, behind_null);
  if (behind_null) {
    return base::Errorf("cannot set attribute '%s' on object type %s: its embedded record is nil", f->name,
                        object.TypeName());
  }
  if (!f->is_public) {
    return base::Errorf("cannot set non-public attribute '%s' on object type %s", f->name, object.TypeName());
  }
  if (!Assign(field.type(), field.mutable_ptr(), value)) {
    return base::Errorf("cannot assign new value type %s to attribute '%s' on object type %s", value.TypeName(),
                        f->name, object.TypeName());
  }
  return base::Error();
}

// A negative index counts from the end: with length 3, index -1 reaches element 2, and -4 becomes
// -1, which is out of range.
ValueResult GetIndex(const Value& object, std::int64_t index) {
  auto seq = ReflectUntil(object, {Kind::kSlice, Kind::kArray});
  if (!seq) {
    return Fail(base::Errorf("cannot retrieve element at index %d from object %s: %s", index, object.TypeName(),
                             seq.error()));
  }
  auto len = static_cast<std::int64_t>(seq->Len());
  std::int64_t at = index < 0 ? len + index : index;
  if (at < 0 || at >= len) {
    return Fail(base::Errorf("cannot retrieve element from object type %s: %s", object.TypeName(),
                             base::Errorf("index %d is out of range", index)));
  }
  const TypeInfo* t = seq->type();
  Value elem = Value::At(t->elem(), t->index(seq->ptr(), static_cast<std::size_t>(at)), seq->CanSet());
  auto [v, empty] = reflectRouter(elem);
  return ValueResult{v, empty, base::Error()};
}

ValueResult GetKey(const Value& object, const Value& key) {
  auto map = ReflectUntil(object, {Kind::kMap});
  if (!map) return Fail(base::Errorf("cannot retrieve by key from %s: %s", object.TypeName(), map.error()));
  const TypeInfo* t = map->type();
  auto k = FollowToKey(key, t->key()->kind);
  if (!k) return Fail(base::Errorf("invalid key type (%s) for %s", key.TypeName(), object.TypeName()));
  void* e = t->lookup(map->ptr(), *k);
  // A missing key is empty without an error.
  if (e == nullptr) return ValueResult{Value(), true, base::Error()};
  auto [v, empty] = reflectRouter(Value::At(t->elem(), e, map->CanSet()));
  (void)empty;  // a present key is never reported empty
  // A present key is not empty, even when its value would be empty on its own.
  return ValueResult{v, false, base::Error()};
}

namespace {

// Parsed path texts, kept per thread: a path given as text is parsed once and its
// steps (with their compiled programs) serve every later walk of the same text.
const ObjectPath* ParsedText(std::string_view text, base::Error& err) {
  // Sixteen entries are reused round robin, so the 17th distinct text replaces the first slot; the
  // entry hit last is checked first.
  struct Entry {
    std::string text;
    ObjectPathPtr path;
  };
  static constexpr std::size_t kEntries = 16;
  static constexpr std::size_t kLongest = 256;  // longer texts are parsed each time
  struct Cache {
    Entry entries[kEntries];
    std::size_t next = 0;
    std::size_t last = 0;  // the entry found last: a caller mostly asks for it again
    ObjectPathPtr uncached;
  };
  thread_local Cache cache;
  auto same = [text](const Entry& e) {
    return e.path && e.text.size() == text.size() && std::memcmp(e.text.data(), text.data(), text.size()) == 0;
  };
  if (same(cache.entries[cache.last])) return cache.entries[cache.last].path.get();
  for (std::size_t i = 0; i < kEntries; ++i) {
    if (same(cache.entries[i])) {
      cache.last = i;
      return cache.entries[i].path.get();
    }
  }
  auto parsed = NewObjectPath(text);
  if (!parsed) {
    err = parsed.error();
    return nullptr;
  }
  // A long text is parsed each time and held only until the next long text on this thread replaces
  // it.
  if (text.size() > kLongest) {
    cache.uncached = std::move(*parsed);
    return cache.uncached.get();
  }
  cache.last = cache.next++ % kEntries;
  Entry& slot = cache.entries[cache.last];
  slot.text.assign(text);
  slot.path = std::move(*parsed);
  return slot.path.get();
}

}  // namespace

const ObjectPath* reflect_detail::CachedText(std::string_view text) {
  // On a parse failure this gives null.
  base::Error ignored;  // the walk parses again and reports it
  return ParsedText(text, ignored);
}

// When step is first, RunCompiled gave up and the walk starts over from the root; otherwise it
// goes on from the value and empty flag the compiled prefix left in r.
void reflect_detail::WalkRest(const Value& root, const ObjectPath& first, const ObjectPath* step, ValueResult& r) {
  // From the root, or from where the compiled part ended.
  Value cur = step == &first ? root : r.value;
  bool empty = step == &first ? false : r.empty;
  for (; step != nullptr; step = step->NextStep()) {
    // An empty value cannot be walked further: for "a.b" with a null pointer at a, reflectRouter
    // marks a empty, and step b fails here.
    if (empty) {
      r = Fail(base::Errorf("cannot retrieve remaining path '%s' from nil object %s", step->Path(), cur.TypeName()));
      return;
    }
    // On a map every accessor is a key lookup, and an index becomes an Int key.
    bool is_map = cur.kind() == Kind::kMap;
    switch (step->Kind()) {
      case AccessorKind::kAttribute: {
        std::string_view name = step->Attrib().first;
        r = is_map ? GetKey(cur, name) : GetAttr(cur, name);
        break;
      }
      case AccessorKind::kIndex: {
        std::int64_t i = step->Index().first;
        r = is_map ? GetKey(cur, Value::Hold(Int{i})) : GetIndex(cur, i);
        break;
      }
      case AccessorKind::kKey: {
        std::string_view key = step->Key().first;
        // A key step on anything but a map is an attribute name, dots included.
        r = is_map ? GetKey(cur, key) : GetAttr(cur, key);
        break;
      }
      default:
        r = Fail(base::Errorf("invalid property path step '%s'", step->Path()));
        return;
    }
    // The walk stops at the first error, and r holds it.
    if (r.error) return;
    cur = r.value;
    empty = r.empty;
  }
}

// A ready chain is used as given; a text goes through the per-thread cache; any other value is
// parsed into held, which lives until this call returns.
ValueResult reflect_detail::WalkPath(const Value& object, const Value& path) {
  ValueResult r;
  const ObjectPath* first = nullptr;
  ObjectPathPtr held;
  if (const ObjectPathPtr* given = path.As<ObjectPathPtr>(); given != nullptr && *given) {
    first = given->get();  // the caller's chain, alive for the whole call
  } else if (path.kind() == Kind::kString) {
    first = ParsedText(path.Str(), r.error);
    // The parse error is already in r.error.
    if (first == nullptr) return r;
  } else {
    auto parsed = NewObjectPathFromInterface(path);
    if (!parsed) {
      r.error = parsed.error();
      return r;
    }
    held = std::move(*parsed);
    first = held.get();
  }
  // A dynamic value at the top stands for what it holds.
  const Value* root = &object;
  Value unwrapped;
  // A dynamic value at the top is unwrapped once, and both the compiled and the general walk start
  // from what it holds.
  if (object.kind() == Kind::kInterface) {
    unwrapped = object.type()->held(object.ptr(), object.CanSet());
    root = &unwrapped;
  }
  const ObjectPath* step = RunCompiled(*first, *root, r);
  // A null step means the compiled program reached the end of the chain, and r is already
  // complete.
  if (step != nullptr) WalkRest(*root, *first, step, r);
  return r;
}

StringResult GetValueAsStr(const Value& object, const Value& path) {
  auto [v, empty, err] = GetValue(object, path);
  // An error or an empty value gives an empty text with the same flags; a value of any kind other
  // than string is an error.
  if (err || empty) return StringResult{"", empty, err};
  if (v.kind() == Kind::kString) return StringResult{std::string(v.Str()), false, base::Error()};
  return StringResult{"", false, base::Errorf("value %v is of type %s, not a string", v, v.TypeName())};
}

}  // namespace utils

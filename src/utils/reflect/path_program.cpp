#include "utils/reflect/path_program.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace utils::reflect_detail {

namespace {

// Programs kept per step: one per root type a chain is walked from. Code that
// walks one text from many types goes the general way for the ones past this.
constexpr int kProgramsPerStep = 8;
// A program cut short by a null pointer or an index out of range in the object it
// was compiled on is compiled again on later objects, this many times at most.
constexpr int kRecompiles = 4;

// One instruction: an optional move to another object, then a byte offset (a run
// of own fields of records held by value).
enum class Op : std::uint8_t {
  kNone,     // p stays
  kLoad,     // p = the address the plain pointer at p holds
  kDeref,    // p = type->deref(p): a smart pointer or an optional
  kElement,  // p = element `index` of the list or array at p, `size` bytes apart
};

struct Instr {
  Op op = Op::kNone;
  std::ptrdiff_t offset = 0;  // added after the move
  std::int64_t index = 0;
  std::size_t size = 0;
  const TypeInfo* type = nullptr;
};

// How the value reached comes back: booleans and numbers read by their width into
// the plain type normalisation gives, std::string and records viewed, and the
// other kinds normalised the general way.
enum class Final : std::uint8_t {
  kBool, kInt8, kInt16, kInt32, kInt, kInt64, kUint8, kUint16, kUint32, kUint64, kFloat32, kFloat64,
  kString, kView, kRouter,
};

struct Program : ObjectPath::Compiled {
  std::vector<Instr> code;
  const TypeInfo* type = nullptr;    // of the value reached
  Final final = Final::kRouter;
  const ObjectPath* rest = nullptr;  // the step the general walk goes on with; null at the end
  bool cut_by_data = false;          // it ends where the object it was made on had a null or a short list
  mutable std::atomic<int> recompiles{0};
};

// Where the compiler stands on the live object it compiles from.
struct Cursor {
  const TypeInfo* type = nullptr;
  char* ptr = nullptr;
  bool addressable = false;
  bool to_const = false;  // a pointer to a const object (the root only)
};

enum class StepOutcome {
  kCarried,  // the step is in the program
  kStop,     // the step needs the general walk (a property of the types)
  kData,     // a null pointer or an index out of range in this object
};

Final FinalFor(const TypeInfo* t) {
  auto sized = [t](bool readable, std::size_t size, Final f) {
    return readable && t->size == size ? f : Final::kRouter;
  };
  switch (t->kind) {
    case Kind::kBool: return sized(t->get_bool, sizeof(bool), Final::kBool);
    case Kind::kInt8: return sized(t->get_int, 1, Final::kInt8);
    case Kind::kInt16: return sized(t->get_int, 2, Final::kInt16);
    case Kind::kInt: return t->size == sizeof(Int) ? sized(t->get_int, 8, Final::kInt) : sized(t->get_int, 4, Final::kInt32);
    case Kind::kInt32: return sized(t->get_int, 4, Final::kInt32);
    case Kind::kInt64: return sized(t->get_int, 8, Final::kInt64);
    case Kind::kUint8: return sized(t->get_uint, 1, Final::kUint8);
    case Kind::kUint16: return sized(t->get_uint, 2, Final::kUint16);
    case Kind::kUint:
    case Kind::kUint32: return sized(t->get_uint, 4, Final::kUint32);
    case Kind::kUint64: return sized(t->get_uint, 8, Final::kUint64);
    case Kind::kFloat32: return sized(t->get_float, 4, Final::kFloat32);
    case Kind::kFloat64: return sized(t->get_float, 8, Final::kFloat64);
    case Kind::kString: return t == TypeOf<std::string>() ? Final::kString : Final::kRouter;
    case Kind::kStruct:
    case Kind::kArray: return Final::kView;
    default: return Final::kRouter;
  }
}

void EmitOffset(std::vector<Instr>& code, std::ptrdiff_t n) {
  if (code.empty()) code.push_back(Instr{});
  code.back().offset += n;
}

// One step from `at`, as GetAttr or GetIndex would take it: pointers followed
// first (as ReflectUntil does), then an own public field or an element in range.
StepOutcome CompileStep(const ObjectPath& step, Cursor& at, std::vector<Instr>& code) {
  if (at.type->kind == Kind::kMap) return StepOutcome::kStop;  // a key lookup
  AccessorKind kind = step.Kind();
  if (kind == AccessorKind::kKey && step.Name().find('.') != std::string_view::npos) return StepOutcome::kStop;
  if (kind != AccessorKind::kAttribute && kind != AccessorKind::kKey && kind != AccessorKind::kIndex) {
    return StepOutcome::kStop;
  }
  for (int n = 0; at.type->kind == Kind::kPtr; ++n) {
    if (n >= kMaxFollow) return StepOutcome::kStop;
    auto* e = static_cast<char*>(at.type->deref(at.ptr));
    if (e == nullptr) return StepOutcome::kData;
    code.push_back(Instr{at.type->raw_pointer ? Op::kLoad : Op::kDeref, 0, 0, 0, at.type});
    at = Cursor{at.type->elem(), e, !at.to_const, false};
  }
  if (kind == AccessorKind::kIndex) {
    Kind k = at.type->kind;
    if ((k != Kind::kSlice && k != Kind::kArray) || at.type->elements == nullptr) return StepOutcome::kStop;
    const TypeInfo* elem = at.type->elem();
    if (elem->size == 0) return StepOutcome::kStop;
    auto [data, len] = at.type->elements(at.ptr);
    auto n = static_cast<std::int64_t>(len);
    std::int64_t pos = step.RawIndex() < 0 ? n + step.RawIndex() : step.RawIndex();
    if (pos < 0 || pos >= n) return StepOutcome::kData;
    code.push_back(Instr{Op::kElement, 0, step.RawIndex(), elem->size, at.type});
    at = Cursor{elem, data + pos * static_cast<std::int64_t>(elem->size), at.addressable, false};
    return StepOutcome::kCarried;
  }
  if (at.type->kind != Kind::kStruct) return StepOutcome::kStop;
  const FieldInfo* f = OwnField(at.type, step.Name());
  if (f == nullptr || !f->is_public) return StepOutcome::kStop;
  auto* field = static_cast<char*>(f->addr(at.ptr));
  // A member sits at the same place in every object of the record type.
  EmitOffset(code, field - at.ptr);
  at = Cursor{f->type(), field, at.addressable, false};
  return StepOutcome::kCarried;
}

// The program for walking the chain from `first` over root, compiled on the live
// object (where fields sit is read off it). A null pointer or an index out of
// range on the way ends it there, marked as cut by the data: it says nothing about
// the type, so later objects may give a longer program.
std::unique_ptr<Program> Compile(const ObjectPath& first, const Value& root) {
  auto prog = std::make_unique<Program>();
  prog->key = root.type();
  Cursor c{root.type(), static_cast<char*>(root.mutable_ptr()), root.CanSet(), root.PointsToConst()};
  const ObjectPath* step = &first;
  while (step != nullptr) {
    Cursor at = c;
    std::vector<Instr> code = prog->code;
    StepOutcome o = CompileStep(*step, at, code);
    if (o != StepOutcome::kCarried) {
      prog->cut_by_data = o == StepOutcome::kData;
      break;
    }
    c = at;
    prog->code = std::move(code);
    step = step->NextStep();
    // Only records, arrays, lists and pointers lead on: after any other value the
    // next step is a key lookup or fails, which the general walk does.
    Kind k = c.type->kind;
    if (k != Kind::kStruct && k != Kind::kArray && k != Kind::kSlice && k != Kind::kPtr) break;
  }
  prog->rest = step;
  prog->type = c.type;
  prog->final = FinalFor(c.type);
  return prog;
}

// Kept apart so that the run stays a small function. Null when the step holds
// as many programs as it may.
[[gnu::noinline]] const Program* CompileAndKeep(const ObjectPath& first, const Value& root) {
  return static_cast<const Program*>(first.AddCompiled(Compile(first, root), kProgramsPerStep));
}

// A program cut by the data, compiled again on this object; the new one is kept in
// front of it when it is not cut any more.
[[gnu::noinline]] const Program* Recompile(const Program* prog, const ObjectPath& first, const Value& root) {
  if (prog->recompiles.fetch_add(1, std::memory_order_relaxed) >= kRecompiles) return prog;
  std::unique_ptr<Program> made = Compile(first, root);
  if (made->cut_by_data) return prog;
  const Program* kept = static_cast<const Program*>(first.AddCompiled(std::move(made), kProgramsPerStep));
  return kept != nullptr ? kept : prog;
}

// Apart from the run, whose frame stays small without the Values this builds.
[[gnu::noinline]] void Normalise(const TypeInfo* type, char* p, bool addressable, ValueResult& out) {
  std::tie(out.value, out.empty) = reflectRouter(Value::At(type, p, addressable));
}

}  // namespace

const ObjectPath* RunCompiled(const ObjectPath& first, const Value& root, ValueResult& out) {
  const TypeInfo* type = root.type();
  if (type == nullptr) return &first;
  // The newest program for the type comes first.
  const Program* prog = nullptr;
  int entries = 0;
  for (const ObjectPath::Compiled* e = first.compiled(); e != nullptr; e = e->next, ++entries) {
    if (e->key == type) {
      prog = static_cast<const Program*>(e);  // every entry is one of ours
      break;
    }
  }
  if (prog == nullptr) {
    if (entries >= kProgramsPerStep) return &first;
    prog = CompileAndKeep(first, root);
    if (prog == nullptr) return &first;
  } else if (prog->cut_by_data) {
    prog = Recompile(prog, first, root);
  }
  if (prog->rest == &first) return &first;

  auto* p = static_cast<char*>(root.mutable_ptr());
  bool addressable = root.CanSet();
  bool to_const = root.PointsToConst();
  for (const Instr& in : prog->code) {
    switch (in.op) {
      case Op::kNone:
        break;
      case Op::kLoad:
      case Op::kDeref:
        p = in.op == Op::kLoad ? LoadAt<char*>(p) : static_cast<char*>(in.type->deref(p));
        if (p == nullptr) return &first;
        addressable = !to_const;
        to_const = false;
        break;
      case Op::kElement: {
        auto [data, len] = in.type->elements(p);
        auto n = static_cast<std::int64_t>(len);
        std::int64_t pos = in.index < 0 ? n + in.index : in.index;
        if (pos < 0 || pos >= n) return &first;
        p = data + static_cast<std::size_t>(pos) * in.size;
        break;
      }
    }
    p += in.offset;
  }

  out.empty = false;
  Value& v = out.value;
  switch (prog->final) {
    case Final::kBool: v.SetHeld(LoadAt<bool>(p)); break;
    case Final::kInt8: v.SetHeld(LoadAt<std::int8_t>(p)); break;
    case Final::kInt16: v.SetHeld(LoadAt<std::int16_t>(p)); break;
    case Final::kInt32: v.SetHeld(LoadAt<int>(p)); break;
    case Final::kInt: v.SetHeld(LoadAt<Int>(p)); break;
    case Final::kInt64: v.SetHeld(LoadAt<std::int64_t>(p)); break;
    case Final::kUint8: v.SetHeld(LoadAt<std::uint8_t>(p)); break;
    case Final::kUint16: v.SetHeld(LoadAt<std::uint16_t>(p)); break;
    case Final::kUint32: v.SetHeld(LoadAt<std::uint32_t>(p)); break;
    case Final::kUint64: v.SetHeld(LoadAt<std::uint64_t>(p)); break;
    case Final::kFloat32: v.SetHeld(LoadAt<float>(p)); break;
    case Final::kFloat64: v.SetHeld(LoadAt<double>(p)); break;
    case Final::kString:
      v.SetView(prog->type, p, addressable);
      out.empty = reinterpret_cast<const std::string*>(p)->empty();
      break;
    case Final::kView: v.SetView(prog->type, p, addressable); break;
    case Final::kRouter: Normalise(prog->type, p, addressable, out); break;
  }
  return prog->rest;
}

}  // namespace utils::reflect_detail

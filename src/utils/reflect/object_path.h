// Object paths: a text of dotted field names, bracketed indices and bracketed keys
// ("spec.items[0]['a.b']") parsed into a chain of steps.
//
//   auto first = utils::NewObjectPath("a[0].b");
//   if (!first) return first.error();
//   for (auto* s = first->get(); s; s = s->Next().get()) ...
//
// The chain is doubly linked: each step owns the next one, and links back to its
// predecessor without owning it. Every step's path text is a view into one text
// that the steps of a parse share. Chains of any length are built and torn down
// without recursion.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/format.h"

namespace utils {

class Value;

enum class AccessorKind : std::uint8_t {
  kInvalid = 0,
  kAttribute = 1,  // a named field of a record, or a text key of a map
  kIndex = 2,      // an element of a sequence or array, or an integer key of a map
  kKey = 3,        // a map key or a record field given in brackets
};
// "Attribute", "Index", "Key", or "Invalid" for any other value.
std::string_view AccessorKindString(AccessorKind k);

class ObjectPath;
using ObjectPathPtr = std::shared_ptr<ObjectPath>;

class ObjectPath : public std::enable_shared_from_this<ObjectPath> {
 public:
  ObjectPath() = default;
  ~ObjectPath();
  ObjectPath(const ObjectPath&) = delete;
  ObjectPath& operator=(const ObjectPath&) = delete;

  // The path text from this step to the end, as the parser received it.
  std::string_view Path() const { return path_; }
  std::string_view String() const { return path_; }
  AccessorKind Kind() const { return kind_; }

  // (name, true) for an Attribute step with a non-empty name, else (name, false).
  std::pair<std::string_view, bool> Attrib() const;
  // (key, true) for a Key step with a non-empty key, else (key, false).
  std::pair<std::string_view, bool> Key() const;
  // The name of an Attribute step or the key of a Key step, true when non-empty;
  // ("", false) for any other step.
  std::pair<std::string_view, bool> AttribOrKey() const;
  // The text an Attribute or Key step holds (the name or the key); empty for others.
  std::string_view Name() const { return kind_ == AccessorKind::kKey ? key_ : attrib_; }
  // (index, true) for an Index step, else (index, false).
  std::pair<std::int64_t, bool> Index() const;
  std::pair<std::int64_t, bool> IndexOrKey() const { return Index(); }
  std::int64_t RawIndex() const { return index_; }  // the index of an Index step, else 0

  ObjectPathPtr Next() const { return next_; }
  // The next step without taking a share of it (for walks over a chain one holds).
  const ObjectPath* NextStep() const { return next_.get(); }
  ObjectPathPtr Prev() const;
  // The first and the last step of the chain (the step itself at that end).
  ObjectPathPtr Top();
  ObjectPathPtr Bottom();

  // Makes `other` the next step and returns the old next step (null when there was
  // none; the chain below it stays attached to it). Attaching the step itself or
  // its current next step changes nothing and returns null. `other` is first cut
  // from its own predecessor, so no chain is left with a link that is not returned.
  // A step before this one (which would close a cycle) is refused with an error.
  [[nodiscard]] base::Result<ObjectPathPtr> Attach(const ObjectPathPtr& other);
  // Cuts the step from its predecessor and returns the predecessor (null when there
  // is none).
  ObjectPathPtr Detach();

  // What reflection compiled the chain from this step into, one entry per root
  // type (see utils/path_program.h); opaque to the path itself. Entries are added
  // once and read without locks; editing the chain (Attach, Detach) drops those of
  // the steps above the edit, which are out of date. As for any object, editing a
  // chain while another thread walks it is a data race.
  struct Compiled {
    virtual ~Compiled() = default;
    const void* key = nullptr;          // what it was compiled for
    const Compiled* next = nullptr;     // the entry added before this one
  };
  const Compiled* compiled() const { return compiled_.load(std::memory_order_acquire); }
  // Adds c in front of the entries (so a newer entry for a key is found first)
  // unless `limit` entries are there; returns c, or null when it was not added.
  const Compiled* AddCompiled(std::unique_ptr<Compiled> c, int limit) const;

  // Builds one step (the parser's use; also for tests).
  static ObjectPathPtr Make(std::shared_ptr<const std::string> text, std::size_t offset, AccessorKind kind,
                            std::string_view name, std::int64_t index);

 private:
  friend base::Result<ObjectPathPtr> NewObjectPath(std::string_view text);
  std::shared_ptr<const std::string> text_;  // the whole parsed text
  std::string_view path_;
  AccessorKind kind_ = AccessorKind::kInvalid;
  std::string_view attrib_;
  std::int64_t index_ = 0;
  std::string_view key_;
  ObjectPathPtr next_;
  ObjectPath* prev_ = nullptr;
  void DropCompiled();  // of this step and every step above it
  mutable std::atomic<const Compiled*> compiled_{nullptr};
};

// Parses a path; errors: "invalid or empty property path beginning at index %d:
// '%s'" (index and text of the remaining part being parsed), or the integer
// conversion's error for a bracketed integer that does not fit.
base::Result<ObjectPathPtr> NewObjectPath(std::string_view text);

// A path in one of three forms: a step (returned unchanged), a text (parsed), or a
// signed integer n (parsed as "[n]"). Errors: "invalid property path (nil pointer /
// empty string)" for a null step or no value, "invalid property path type: %T
// (expected string, int, or *utils.ObjectPath)" for anything else.
base::Result<ObjectPathPtr> NewObjectPathFromInterface(const Value& path);

}  // namespace utils

template <>
struct base::Formatter<utils::ObjectPathPtr> {
  static void Format(std::string& out, const utils::ObjectPathPtr& p, const FmtSpec& s) {
    if (!p) {
      out += "<nil>";
      return;
    }
    fmt_detail::FormatString(out, p->Path(), s);
  }
  static std::string TypeName() { return "*utils.ObjectPath"; }
};

// Managed object references and the collections the entity model keeps them in.
//
// A reference is anything that can report a (Type, Value) pair of the manager:
// entities, stubs, summaries and plain references all implement Referrer. Sets key
// their entries by Value alone; lists keep order and may hold duplicates.
//
//   auto ref = entity::ParseMoRef("vm-17");          // VirtualMachine:vm-17
//   entity::ReferenceSet set({entity::MakeRef(*ref)});
//   set.Contains(*entity::MakeRef({"Folder", "vm-17"}));   // true: values match
//
// Sets iterate in natural order of their values (digit runs compare as numbers:
// vm-9 before vm-10), so everything built from them is reproducible.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sdk/dravon/types_core.h"

namespace si::entity {

using MoRef = sdk::dravon::ManagedObjectReference;

inline constexpr std::string_view kInvalidType = "InvalidObject";
inline constexpr std::string_view kInvalidValue = "invalid-object-id";
// The manager's root folder: never reported as anyone's parent.
inline constexpr std::string_view kRootFolderValue = "group-d1";
// Sort priority of entities nobody marked.
inline constexpr int kDefaultSortPriority = 32768;

MoRef InvalidReference();
bool SameRef(const MoRef& a, const MoRef& b);
// "Type:Value", the text form of a reference.
std::string RefString(const MoRef& ref);

// Anything that reports a managed object reference.
class Referrer {
 public:
  virtual ~Referrer() = default;
  virtual MoRef Reference() const = 0;
  // The name %T prints for this value ("*entity.VM", "types.ManagedObjectReference").
  virtual std::string TypeName() const = 0;
};
using RefPtr = std::shared_ptr<Referrer>;

// A bare reference.
class PlainRef : public Referrer {
 public:
  explicit PlainRef(MoRef ref) : ref_(std::move(ref)) {}
  MoRef Reference() const override { return ref_; }
  std::string TypeName() const override { return "types.ManagedObjectReference"; }

 private:
  MoRef ref_;
};
RefPtr MakeRef(MoRef ref);

// Type guessing from a value's prefix (the text before its first decimal digit);
// the value is always the whole text; "InvalidObject" when nothing matches.
MoRef guessTypeName(std::string_view text);
// "vm-17", " HostSystem:host-9.", a 36-character UUID (a ServiceInstance). Fails
// with "cannot parse reference: unknown or invalid value: '%s'".
base::Result<MoRef> ParseMoRef(std::string_view text);

// Natural order of reference values: digit runs compare by number.
struct NaturalLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class ReferenceSet;
class ReferenceList;
struct Summary;
using SummaryPtr = std::shared_ptr<Summary>;
using SummaryList = std::vector<SummaryPtr>;

// Answers whether a orders before b.
using LessFunc = std::function<bool(const RefPtr& a, const RefPtr& b)>;
using Predicate = std::function<bool(const RefPtr&)>;

// What sets and lists have in common.
class References {
 public:
  virtual ~References() = default;
  virtual bool Contains(const Referrer& ref) const = 0;
  virtual std::string Type() const = 0;  // "Set" or "List"
  virtual std::size_t Len() const = 0;
  // Members in iteration order.
  virtual std::vector<RefPtr> Members() const = 0;
  ReferenceSet Set() const;
  ReferenceList List() const;
  // Summaries of every member; the first failure ends it with
  // "error while handling '%s': %s".
  base::Result<SummaryList> Summaries() const;
};

class ReferenceSet : public References {
 public:
  static constexpr std::string_view kTypeName = "entity.ReferenceSet";
  ReferenceSet() = default;
  explicit ReferenceSet(const std::vector<RefPtr>& refs);

  bool Contains(const Referrer& ref) const override;
  std::string Type() const override { return "Set"; }
  std::size_t Len() const override { return m_.size(); }
  std::vector<RefPtr> Members() const override;

  // Stores under the value, replacing an earlier entry; null is an error.
  base::Error Add(const RefPtr& ref);
  // Stores unless the value is present; null is an error.
  base::Error AddIfMissing(const RefPtr& ref);
  RefPtr Delete(const Referrer& ref);
  // No argument: removes the first entry in iteration order; one: removes that
  // value's entry. Errors: "%T is empty", "expected a maximum of %d arg(s), but got
  // %d", "no such reference was found: '%s'".
  base::Result<RefPtr> Pop(const std::vector<RefPtr>& which = {});
  RefPtr Get(std::string_view value) const;
  ReferenceList FindFunc(const Predicate& pred) const;
  ReferenceSet Copy() const { return *this; }
  ReferenceSet Union(const References& other) const;
  ReferenceSet Intersect(const References& other) const;
  ReferenceSet Difference(const References& other) const;

  // Direct iteration, in natural value order.
  auto begin() const { return m_.begin(); }
  auto end() const { return m_.end(); }

 private:
  std::map<std::string, RefPtr, NaturalLess> m_;
};

class ReferenceList : public References {
 public:
  static constexpr std::string_view kTypeName = "*entity.ReferenceList";
  ReferenceList() = default;
  // Keeps the first occurrence of each value, in input order.
  explicit ReferenceList(const std::vector<RefPtr>& refs);

  bool Contains(const Referrer& ref) const override { return Find(ref) >= 0; }
  std::string Type() const override { return "List"; }
  std::size_t Len() const override { return v_.size(); }
  std::vector<RefPtr> Members() const override { return v_; }

  void Swap(std::size_t i, std::size_t j) { std::swap(v_.at(i), v_.at(j)); }
  // Index of the first element with ref's value; -1 when none or the value is empty.
  long Find(const Referrer& ref) const;
  std::vector<std::size_t> FindAll(const Referrer& ref) const;
  ReferenceList FindFunc(const Predicate& pred) const;
  base::Error Add(const RefPtr& ref);
  base::Error AddIfMissing(const RefPtr& ref);
  RefPtr Delete(const Referrer& ref);
  // Removes the last element; "%T is empty" when there is none.
  base::Result<RefPtr> Pop();
  ReferenceList Copy() const { return *this; }
  ReferenceList Union(const References& other) const;
  ReferenceList Intersect(const References& other) const;
  ReferenceList Difference(const References& other) const;

  // Re-sorts by each ordering in turn (null ones skipped), then stably by sort
  // priority of the entities behind the references (lower first). References that
  // are not entities or summaries count as the default priority.
  void Sort(const std::vector<LessFunc>& less = {});
  // As Sort, each ordering descending.
  void ReverseSort(const std::vector<LessFunc>& less = {});
  void ReverseSortSticky() { ReverseSort({}); }

  const std::vector<RefPtr>& items() const { return v_; }
  auto begin() const { return v_.begin(); }
  auto end() const { return v_.end(); }
  const RefPtr& operator[](std::size_t i) const { return v_[i]; }

 private:
  void SortBy(const std::vector<LessFunc>& less, bool reverse);
  std::vector<RefPtr> v_;
};

// Orders refs by the orderings, then stably by priority; shared by lists and
// summary lists.
void SortReferences(std::vector<RefPtr>& refs, const std::vector<LessFunc>& less, bool reverse);

}  // namespace si::entity

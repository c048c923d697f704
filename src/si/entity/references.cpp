/*
 * Turns text into manager references and keeps references in keyed sets and ordered lists.
 * ParseMoRef trims spaces and punctuation, then either splits on a colon or guesses the type from
 * the value's prefix, with a 36-character UUID taken as a service instance. ReferenceSet keys
 * entries by value in a map ordered by NaturalLess, so its iteration and set algebra results come
 * out in natural order. ReferenceList keeps insertion order, and its set operations drop repeated
 * values. SortReferences orders any reference vector by caller orderings, then stably by entity
 * sort priority.
 */
#include "si/entity/references.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "base/format.h"
#include "si/entity/entity.h"
#include "si/entity/summary.h"
#include "utils/strings.h"

namespace si::entity {

namespace {

struct Prefix {
  std::string_view prefix, type;
};
// Matched by exact equality against the text before the first digit, so the order of entries does
// not matter; e.g. domain-c8 gives domain-c, a cluster.
constexpr Prefix kPrefixes[] = {
    {"domain-c", "ClusterComputeResource"},
    {"datacenter-", "Datacenter"},
    {"datastore-", "Datastore"},
    {"dvs-", "KorvaneDistributedVirtualSwitch"},
    {"group-d", "Folder"},
    {"group-h", "Folder"},
    {"group-n", "Folder"},
    {"group-p", "StoragePod"},
    {"group-s", "Folder"},
    {"group-v", "Folder"},
    {"host-", "HostSystem"},
    {"network-", "Network"},
    {"network-o", "OpaqueNetwork"},
    {"dvportgroup-", "DistributedVirtualPortgroup"},
    {"resgroup-v", "VirtualApp"},
    {"resgroup-", "ResourcePool"},
    {"task-", "Task"},
    {"vm-", "VirtualMachine"},
    {"ServiceInstance", "ServiceInstance"},
};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks the 8-4-4-4-12 shape only: 36 characters, dashes at offsets 8, 13, 18 and 23, and hex
// digits in either case elsewhere.
bool IsUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!IsHex(s[i])) {
      return false;
    }
  }
  return true;
}

// Unicode punctuation (P*): the ASCII members and the common blocks beyond.
bool IsPunct(char32_t r) {
  if (r < 0x80) {
    // ASCII symbols such as $, + and < are not in this list, so they survive trimming.
    static constexpr std::string_view kAscii = "!\"#%&'()*,-./:;?@[\\]_{}";
    return kAscii.find(static_cast<char>(r)) != std::string_view::npos;
  }
  switch (r) {
    case 0xA1: case 0xA7: case 0xAB: case 0xB6: case 0xB7: case 0xBB: case 0xBF: case 0x37E: case 0x387:
      return true;
    default:
      break;
  }
  return (r >= 0x2010 && r <= 0x2027) || (r >= 0x2030 && r <= 0x205E) || (r >= 0x3001 && r <= 0x3003) ||
         (r >= 0x3008 && r <= 0x3011) || (r >= 0xFF01 && r <= 0xFF0F && r != 0xFF04 && r != 0xFF0B);
}

bool Trimmable(char32_t r) { return utils::unicode::IsSpace(r) || IsPunct(r); }

// Leading runes are skipped while trimmable; for the end, the scan records the byte just past the
// last kept rune, so inner punctuation stays: " HostSystem:host-9." becomes "HostSystem:host-9".
std::string_view TrimSpacePunct(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    auto d = utils::unicode::DecodeRune(s, start);
    if (!Trimmable(d.rune)) break;
    start += d.width;
  }
  s.remove_prefix(start);
  // Trim from the end: find the last position whose rune is kept.
  std::size_t keep = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    auto d = utils::unicode::DecodeRune(s, pos);
    pos += d.width;
    if (!Trimmable(d.rune)) keep = pos;
  }
  return s.substr(0, keep);
}

}  // namespace

MoRef InvalidReference() { return MoRef{std::string(kInvalidType), std::string(kInvalidValue)}; }
bool SameRef(const MoRef& a, const MoRef& b) { return a.Type == b.Type && a.Value == b.Value; }
std::string RefString(const MoRef& ref) { return ref.Type + ":" + ref.Value; }
RefPtr MakeRef(MoRef ref) { return std::make_shared<PlainRef>(std::move(ref)); }

MoRef guessTypeName(std::string_view text) {
  // Text with no digit keeps an empty prefix, which matches no entry.
  std::size_t cut = text.size();
  for (std::size_t pos = 0; pos < text.size();) {
    auto d = utils::unicode::DecodeRune(text, pos);
    if (utils::unicode::IsDecimalDigit(d.rune)) {
      cut = pos;
      break;
    }
    pos += d.width;
  }
  std::string_view prefix = cut == text.size() ? std::string_view() : text.substr(0, cut);
  for (const auto& p : kPrefixes) {
    if (!prefix.empty() && p.prefix == prefix) return MoRef{std::string(p.type), std::string(text)};
  }
  if (IsUUID(text)) return MoRef{"ServiceInstance", std::string(text)};
  return MoRef{std::string(kInvalidType), std::string(text)};
}

base::Result<MoRef> ParseMoRef(std::string_view text) {
  std::string_view t = TrimSpacePunct(text);
  auto invalid = [] {
    return base::Errorf("cannot parse reference: unknown or invalid value: '%s'", RefString(InvalidReference()));
  };
  if (t.empty()) return invalid();
  utils::Partition p = utils::PartitionString(t, ":");
  MoRef ref;
  // When the split yields a non-empty tail, head and tail become type and value without checking
  // the type against the prefix table, so Folder:vm-17 parses as Folder; otherwise the type is
  // guessed from the whole trimmed text.
  if (!p.Tail.empty()) {
    ref = MoRef{p.Head, p.Tail};
  } else {
    ref = guessTypeName(t);
  }
  // Fails when guessing matched nothing, or when the given type is literally InvalidObject.
  if (ref.Type == kInvalidType) return invalid();
  return ref;
}

// Walks both strings together. At aligned digit runs it compares the runs, without leading zeros,
// first by length and then digit by digit; vm-9 against vm-10 compares lengths 1 and 2, so vm-9
// comes first. Other bytes compare as unsigned chars.
bool NaturalLess::operator()(const std::string& a, const std::string& b) const {
  std::size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t si = i, sj = j;
      while (si < a.size() && a[si] == '0') ++si;
      while (sj < b.size() && b[sj] == '0') ++sj;
      std::size_t ei = si, ej = sj;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0;
      // Equal numbers: fewer leading zeros first, then go on.
      if (ei - i != ej - j) return ei - i < ej - j;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // When all compared parts are equal, the string with less left over orders first, so vm-
  // precedes vm-1.
  return a.size() - i < b.size() - j;
}

// ---- References ------------------------------------------------------------

ReferenceSet References::Set() const { return ReferenceSet(Members()); }
ReferenceList References::List() const {
  ReferenceList l;
  for (const auto& m : Members()) l.Add(m).Ignore();
  return l;
}

// Stops at the first member that fails to summarize and returns no partial list.
base::Result<SummaryList> References::Summaries() const {
  SummaryList out;
  for (const auto& m : Members()) {
    auto s = toSummary(m);
    if (!s) return base::Errorf("error while handling '%s': %s", m->Reference().Value, s.error());
    out.push_back(*s);
  }
  return out;
}

// ---- ReferenceSet ----------------------------------------------------------

ReferenceSet::ReferenceSet(const std::vector<RefPtr>& refs) {
  for (const auto& r : refs) Add(r).Ignore();
}

bool ReferenceSet::Contains(const Referrer& ref) const { return m_.count(ref.Reference().Value) != 0; }

std::vector<RefPtr> ReferenceSet::Members() const {
  std::vector<RefPtr> out;
  out.reserve(m_.size());
  for (const auto& [k, v] : m_) out.push_back(v);
  return out;
}

base::Error ReferenceSet::Add(const RefPtr& ref) {
  if (!ref) return base::Errorf("cannot add invalid object reference to %s", std::string_view(kTypeName));
  // Keyed by value alone, so two references of different types with the same value share one
  // entry, and the later replaces the earlier.
  m_[ref->Reference().Value] = ref;
  return {};
}

base::Error ReferenceSet::AddIfMissing(const RefPtr& ref) {
  if (!ref) return base::Errorf("cannot add invalid object reference to %s", std::string_view(kTypeName));
  // Unlike Add, an existing entry for the value is kept.
  m_.emplace(ref->Reference().Value, ref);
  return {};
}

RefPtr ReferenceSet::Delete(const Referrer& ref) {
  auto it = m_.find(ref.Reference().Value);
  if (it == m_.end()) return nullptr;
  RefPtr out = it->second;
  m_.erase(it);
  return out;
}

RefPtr ReferenceSet::Get(std::string_view value) const {
  auto it = m_.find(std::string(value));
  return it == m_.end() ? nullptr : it->second;
}

// With no argument the first entry in natural order is removed, e.g. vm-9 before vm-10; a null
// argument is reported as <nil> not found.
base::Result<RefPtr> ReferenceSet::Pop(const std::vector<RefPtr>& which) {
  if (m_.empty()) return base::Errorf("%s is empty", std::string_view(kTypeName));
  if (which.size() > 1) return base::Errorf("expected a maximum of %d arg(s), but got %d", 1, which.size());
  if (which.empty()) {
    auto it = m_.begin();
    RefPtr out = it->second;
    m_.erase(it);
    return out;
  }
  RefPtr out = which[0] ? Delete(*which[0]) : nullptr;
  if (!out) {
    return base::Errorf("no such reference was found: '%s'",
                        which[0] ? RefString(which[0]->Reference()) : std::string("<nil>"));
  }
  return out;
}

ReferenceList ReferenceSet::FindFunc(const Predicate& pred) const {
  ReferenceList out;
  for (const auto& [k, v] : m_) {
    if (pred(v)) out.Add(v).Ignore();
  }
  return out;
}

ReferenceSet ReferenceSet::Union(const References& other) const {
  ReferenceSet out = *this;
  for (const auto& m : other.Members()) out.Add(m).Ignore();
  return out;
}

ReferenceSet ReferenceSet::Intersect(const References& other) const {
  ReferenceSet out;
  // Probes from the smaller side to cut lookups; the result is a set, so its order is natural
  // either way.
  const bool selfSmaller = Len() <= other.Len();
  if (selfSmaller) {
    for (const auto& [k, v] : m_) {
      if (other.Contains(*v)) out.Add(v).Ignore();
    }
  } else {
    for (const auto& m : other.Members()) {
      if (Contains(*m)) out.Add(m).Ignore();
    }
  }
  return out;
}

ReferenceSet ReferenceSet::Difference(const References& other) const {
  ReferenceSet out;
  for (const auto& [k, v] : m_) {
    if (!other.Contains(*v)) out.Add(v).Ignore();
  }
  return out;
}

// ---- ReferenceList ---------------------------------------------------------

ReferenceList::ReferenceList(const std::vector<RefPtr>& refs) {
  std::set<std::string> seen;
  for (const auto& r : refs) {
    // Null references are dropped here, unlike Add, which rejects them with an error.
    if (r && seen.insert(r->Reference().Value).second) v_.push_back(r);
  }
}

long ReferenceList::Find(const Referrer& ref) const {
  const std::string value = ref.Reference().Value;
  // An empty value matches nothing, so Contains reports false for it.
  if (value.empty()) return -1;
  for (std::size_t i = 0; i < v_.size(); ++i) {
    if (v_[i]->Reference().Value == value) return static_cast<long>(i);
  }
  return -1;
}

std::vector<std::size_t> ReferenceList::FindAll(const Referrer& ref) const {
  std::vector<std::size_t> out;
  const std::string value = ref.Reference().Value;
  if (value.empty()) return out;
  for (std::size_t i = 0; i < v_.size(); ++i) {
    if (v_[i]->Reference().Value == value) out.push_back(i);
  }
  return out;
}

ReferenceList ReferenceList::FindFunc(const Predicate& pred) const {
  ReferenceList out;
  for (const auto& r : v_) {
    if (pred(r)) out.v_.push_back(r);
  }
  return out;
}

base::Error ReferenceList::Add(const RefPtr& ref) {
  if (!ref) return base::Errorf("cannot add invalid object reference to %s", std::string_view(kTypeName));
  // Duplicates are allowed; AddIfMissing is the checked variant and uses a linear scan.
  v_.push_back(ref);
  return {};
}

base::Error ReferenceList::AddIfMissing(const RefPtr& ref) {
  if (!ref) return base::Errorf("cannot add invalid object reference to %s", std::string_view(kTypeName));
  if (!Contains(*ref)) v_.push_back(ref);
  return {};
}

RefPtr ReferenceList::Delete(const Referrer& ref) {
  long i = Find(ref);
  if (i < 0) return nullptr;
  RefPtr out = v_[static_cast<std::size_t>(i)];
  v_.erase(v_.begin() + i);
  return out;
}

// Removes from the end, unlike ReferenceSet::Pop, which takes the first entry.
base::Result<RefPtr> ReferenceList::Pop() {
  if (v_.empty()) return base::Errorf("%s is empty", std::string_view(kTypeName));
  RefPtr out = v_.back();
  v_.pop_back();
  return out;
}

ReferenceList ReferenceList::Union(const References& other) const {
  ReferenceList out;
  std::set<std::string> seen;
  // Keeps the first reference for each value, self before other, so the result is self's order
  // followed by other's new values.
  auto take = [&](const RefPtr& r) {
    if (r && seen.insert(r->Reference().Value).second) out.v_.push_back(r);
  };
  for (const auto& r : v_) take(r);
  for (const auto& r : other.Members()) take(r);
  return out;
}

ReferenceList ReferenceList::Intersect(const References& other) const {
  ReferenceList out;
  std::set<std::string> seen;
  // Order follows self, and a value repeated in self is kept once.
  for (const auto& r : v_) {
    if (other.Contains(*r) && seen.insert(r->Reference().Value).second) out.v_.push_back(r);
  }
  return out;
}

ReferenceList ReferenceList::Difference(const References& other) const {
  ReferenceList out;
  std::set<std::string> seen;
  for (const auto& r : v_) {
    if (!other.Contains(*r) && seen.insert(r->Reference().Value).second) out.v_.push_back(r);
  }
  return out;
}

// Each ordering re-sorts the whole vector with std::sort, which is not stable, so the final order
// comes from the last non-null ordering, and elements it ties keep no guaranteed order.
void SortReferences(std::vector<RefPtr>& refs, const std::vector<LessFunc>& less, bool reverse) {
  for (const auto& f : less) {
    if (!f) continue;
    if (reverse) {
      std::sort(refs.begin(), refs.end(), [&](const RefPtr& a, const RefPtr& b) { return f(b, a); });
    } else {
      std::sort(refs.begin(), refs.end(), f);
    }
  }
  // Priorities are read once per element: the entity behind a summary or an
  // entity; anything else counts as the default.
  std::vector<int> prio(refs.size(), kDefaultSortPriority);
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (auto* s = dynamic_cast<const Summary*>(refs[i].get())) {
      if (s->stub && s->stub->ent) prio[i] = s->stub->ent->SortPriority();
    } else if (auto* o = dynamic_cast<const Object*>(refs[i].get())) {
      prio[i] = o->SortPriority();
    }
  }
  // Sorting indices by priority with stable_sort keeps the order the orderings produced within
  // each priority; priorities 5, 1, 5 yield positions 1, 0, 2.
  std::vector<std::size_t> idx(refs.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return prio[a] < prio[b]; });
  std::vector<RefPtr> out;
  out.reserve(refs.size());
  for (std::size_t i : idx) out.push_back(refs[i]);
  refs = std::move(out);
}

void ReferenceList::SortBy(const std::vector<LessFunc>& less, bool reverse) { SortReferences(v_, less, reverse); }
void ReferenceList::Sort(const std::vector<LessFunc>& less) { SortBy(less, false); }
// Reverse flips each ordering's arguments, but the priority pass still puts lower priority first.
void ReferenceList::ReverseSort(const std::vector<LessFunc>& less) { SortBy(less, true); }

}  // namespace si::entity

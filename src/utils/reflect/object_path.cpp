/*
 * Parses path text into a chain of ObjectPath steps. PartitionStep scans one step at the start of
 * the remaining text. NewObjectPath links the steps, and every step holds views into one shared
 * copy of the text. Each step owns its successor through a shared pointer and points back with a
 * raw pointer. Attach and Detach re-link steps and drop the compiled entries of the steps above
 * the edit. The destructor and DeleteCompiled free long chains in loops.
 */
#include "utils/reflect/object_path.h"

#include "base/strconv.h"
#include "utils/reflect/reflect_value.h"
#include "utils/strings.h"

namespace utils {

namespace {

base::Error BadPath(std::ptrdiff_t index, std::string_view rest) {
  return base::Errorf("invalid or empty property path beginning at index %d: '%s'", index, rest);
}

// Space plus the control characters from tab to carriage return.
bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct Part {
  AccessorKind kind = AccessorKind::kInvalid;
  std::string_view name;  // attribute name or key (quotes removed)
  std::int64_t index = 0;
  // For an attribute followed by "." this count includes the dot; before "[" it stops at the
  // bracket.
  std::size_t consumed = 0;
};

// One step at the start of rest.
base::Result<Part> PartitionStep(std::string_view rest) {
  if (rest.empty() || rest[0] == '.' || rest[0] == ']' || IsBlank(static_cast<unsigned char>(rest[0]))) {
    // -1 marks a step that is bad at its very first byte, including an empty remainder.
    return BadPath(-1, rest);
  }
  const bool bracket = rest[0] == '[';
  char quote = 0;
  bool closed_quote = false;
  bool closed_bracket = false;
  std::size_t end = rest.size();  // end of the step's content
  std::size_t next = rest.size();  // where the remainder starts
  // Special characters are all ASCII, so bytes of multi-byte characters are plain
  // content and the scan can go byte by byte with byte positions.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '"' || c == '\'') {
      // Quotes are allowed only inside brackets, and only until the first quote is closed.
      if (!bracket || closed_quote) return BadPath(static_cast<std::ptrdiff_t>(i), rest);
      if (quote == 0) {
        quote = c;
      } else if (c == quote) {
        closed_quote = true;
      }
    } else if (c == '.') {
      // Inside brackets a dot is content, so "['a.b']" is a single key.
      if (!bracket) {
        end = i;
        next = i + 1;
        break;
      }
    } else if (c == '[') {
      if (!bracket) {
        end = i;
        next = i;
        break;
      }
      // A second "[" inside a bracket is an error.
      if (i > 0) return BadPath(static_cast<std::ptrdiff_t>(i), rest);
    } else if (c == ']') {
      if (!bracket) return BadPath(static_cast<std::ptrdiff_t>(i), rest);
      // The first "]" ends the step even inside quotes. Trace "['a]b']": the step ends at index 3
      // with the quote still open, and the check below fails at index 7.
      closed_bracket = true;
      end = i;
      next = i + 1;
      break;
    }
  }
  Part part;
  part.consumed = next;
  if (!bracket) {
    part.kind = AccessorKind::kAttribute;
    part.name = rest.substr(0, end);
    return part;
  }
  if (!closed_bracket || (quote != 0 && !closed_quote)) {
    return BadPath(static_cast<std::ptrdiff_t>(rest.size()), rest);
  }
  std::string_view content = rest.substr(1, end - 1);
  // "[12]" becomes Index 12; a number too large for the conversion returns its error.
  if (IsNumeric(content).integer) {
    auto n = base::Atoi(content);
    if (!n) return n.error();
    part.kind = AccessorKind::kIndex;
    part.index = *n;
    return part;
  }
  part.kind = AccessorKind::kKey;
  // Quotes are stripped only as a matching pair, so "[abc]" is the key abc and "['abc']" is too.
  if (content.size() >= 2 && (content.front() == '"' || content.front() == '\'') && content.back() == content.front()) {
    content = content.substr(1, content.size() - 2);
  }
  // The name is a view into the shared text, so it lives as long as any step of the parse.
  part.name = content;
  return part;
}

}  // namespace

std::string_view AccessorKindString(AccessorKind k) {
  switch (k) {
    case AccessorKind::kAttribute: return "Attribute";
    case AccessorKind::kIndex: return "Index";
    case AccessorKind::kKey: return "Key";
    default: return "Invalid";
  }
}

namespace {

void DeleteCompiled(const ObjectPath::Compiled* c) {
  // Entries are freed in a loop, newest first, following each entry's next link.
  while (c) {
    const ObjectPath::Compiled* next = c->next;
    delete c;
    c = next;
  }
}

}  // namespace

ObjectPath::~ObjectPath() {
  DeleteCompiled(compiled_.load());
  // Tear the chain down one step at a time: a recursive destruction of a long
  // chain would exhaust the stack.
  ObjectPathPtr n = std::move(next_);
  while (n) {
    // Clearing the back link is needed because this step, the predecessor, is going away.
    n->prev_ = nullptr;
    if (n.use_count() > 1) break;  // someone else still holds the rest
    ObjectPathPtr after = std::move(n->next_);
    n.reset();
    n = std::move(after);
  }
}

const ObjectPath::Compiled* ObjectPath::AddCompiled(std::unique_ptr<Compiled> c, int limit) const {
  // This is a lock-free push. On a failed exchange, head is reloaded and the count is taken again.
  // When null is returned, c is still owned here and freed.
  const Compiled* head = compiled_.load(std::memory_order_acquire);
  for (;;) {
    int n = 0;
    for (const Compiled* e = head; e; e = e->next) ++n;
    if (n >= limit) return nullptr;
    c->next = head;
    if (compiled_.compare_exchange_weak(head, c.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
      return c.release();
    }
  }
}

void ObjectPath::DropCompiled() {
  // The steps above also compiled the chain through this step, so their entries are out of date
  // too.
  for (ObjectPath* s = this; s; s = s->prev_) DeleteCompiled(s->compiled_.exchange(nullptr));
}

ObjectPathPtr ObjectPath::Make(std::shared_ptr<const std::string> text, std::size_t offset, AccessorKind kind,
                               std::string_view name, std::int64_t index) {
  auto step = std::make_shared<ObjectPath>();
  step->text_ = std::move(text);
  // Example: for "a[0].b", the second step's path is "[0].b".
  step->path_ = std::string_view(*step->text_).substr(offset);
  step->kind_ = kind;
  if (kind == AccessorKind::kAttribute) step->attrib_ = name;
  if (kind == AccessorKind::kKey) step->key_ = name;
  if (kind == AccessorKind::kIndex) step->index_ = index;
  return step;
}

std::pair<std::string_view, bool> ObjectPath::Attrib() const {
  // An empty name reports false even for an Attribute step.
  return {attrib_, kind_ == AccessorKind::kAttribute && !attrib_.empty()};
}

std::pair<std::string_view, bool> ObjectPath::Key() const {
  return {key_, kind_ == AccessorKind::kKey && !key_.empty()};
}

std::pair<std::string_view, bool> ObjectPath::AttribOrKey() const {
  if (kind_ == AccessorKind::kAttribute) return {attrib_, !attrib_.empty()};
  if (kind_ == AccessorKind::kKey) return {key_, !key_.empty()};
  return {std::string_view(), false};
}

std::pair<std::int64_t, bool> ObjectPath::Index() const { return {index_, kind_ == AccessorKind::kIndex}; }

// shared_from_this needs every step to be held by a shared pointer, which Make ensures.
ObjectPathPtr ObjectPath::Prev() const { return prev_ ? prev_->shared_from_this() : nullptr; }

ObjectPathPtr ObjectPath::Top() {
  ObjectPath* s = this;
  while (s->prev_) s = s->prev_;
  return s->shared_from_this();
}

ObjectPathPtr ObjectPath::Bottom() {
  ObjectPath* s = this;
  while (s->next_) s = s->next_.get();
  return s->shared_from_this();
}

base::Result<ObjectPathPtr> ObjectPath::Attach(const ObjectPathPtr& other) {
  // Both cases return a null step without an error.
  if (other.get() == this || other == next_) return ObjectPathPtr();
  if (other) {
    // Only predecessors are walked, because only they can close a cycle.
    for (ObjectPath* s = prev_; s; s = s->prev_) {
      if (s == other.get()) return base::Error("cannot attach a step that comes before this one: it would close a cycle");
    }
    // other is cut from its own chain first, so its old predecessor no longer points to it.
    other->Detach();
  }
  DropCompiled();
  // The old successor becomes the top of its own chain, and the caller receives ownership of it.
  ObjectPathPtr old = std::move(next_);
  if (old) old->prev_ = nullptr;
  next_ = other;
  if (other) other->prev_ = this;
  return old;
}

ObjectPathPtr ObjectPath::Detach() {
  if (!prev_) return nullptr;
  ObjectPath* p = prev_;
  p->DropCompiled();
  // The predecessor is returned so that the caller can hold on to it after the cut.
  ObjectPathPtr keep_alive = p->shared_from_this();
  ObjectPathPtr self = p->next_;  // this step stays alive while it is cut
  p->next_.reset();
  prev_ = nullptr;
  return keep_alive;
}

base::Result<ObjectPathPtr> NewObjectPath(std::string_view text) {
  // One copy of the text is shared by every step of the chain.
  auto shared = std::make_shared<const std::string>(text);
  std::string_view all(*shared);
  ObjectPathPtr first;
  ObjectPath* last = nullptr;
  std::size_t offset = 0;
  do {
    std::string_view rest = all.substr(offset);
    auto part = PartitionStep(rest);
    if (!part) return part.error();
    ObjectPathPtr step = ObjectPath::Make(shared, offset, part->kind, part->name, part->index);
    if (last) {
      // A fresh step after the last one: no checks needed (and none that cost a
      // walk of the chain per step).
      last->next_ = step;
      step->prev_ = last;
    } else {
      first = step;
    }
    last = step.get();
    offset += part->consumed;
    // Trace "a[0].b": "a" consumes 1, "[0]" consumes 3 to reach offset 4, the dot there moves the
    // offset to 5, and "b" ends the loop.
    if (offset < all.size() && all[offset] == '.') ++offset;
  } while (offset < all.size());
  return first;
}

base::Result<ObjectPathPtr> NewObjectPathFromInterface(const Value& path) {
  if (const ObjectPathPtr* step = path.As<ObjectPathPtr>()) {
    if (!*step) return base::Error("invalid property path (nil pointer / empty string)");
    return *step;
  }
  Kind k = path.kind();
  if (k == Kind::kInvalid) return base::Error("invalid property path (nil pointer / empty string)");
  if (k == Kind::kString) return NewObjectPath(path.Str());
  // The integer 3 becomes "[3]", a single Index step.
  if (IsSignedKind(k)) return NewObjectPath("[" + std::to_string(path.Int()) + "]");
  return base::Errorf("invalid property path type: %s (expected string, int, or %s)", path.TypeName(),
                      std::string("*utils.ObjectPath"));
}

}  // namespace utils

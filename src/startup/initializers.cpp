/*
 * Keeps one process-wide list of named start-up steps, sorted by order and then name.
 * RegisterInitializer inserts under the mutex and records duplicate names. RunInitializers runs
 * the steps not yet done, in order, and stops at the first failure.
 */
#include "startup/initializers.h"

#include <algorithm>
#include <mutex>

#include "base/format.h"

namespace startup {

namespace {

struct Step {
  std::string name;
  int order = 0;
  Initializer fn;
  bool done = false;
};

struct Registry {
  std::mutex mu;
  std::vector<Step> steps;
  std::vector<std::string> duplicates;
};

// Built on first use: registrations run during static initialisation, in an
// order across files that nobody controls.
Registry& TheRegistry() {
  // Never deleted, so it stays usable at any point of static initialisation or exit.
  static Registry* r = new Registry();
  return *r;
}

bool Before(const Step& a, const Step& b) {
  // Example: (400, "b") runs before (400, "c"), which runs before (500, "a").
  return a.order != b.order ? a.order < b.order : a.name < b.name;
}

}  // namespace

bool RegisterInitializer(std::string name, int order, Initializer fn) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  for (const Step& s : r.steps) {
    if (s.name == name) {
      r.duplicates.push_back(std::move(name));
      // Still returns true, because the value only initialises a static. The duplicate surfaces in
      // RunInitializers.
      return true;
    }
  }
  Step step{std::move(name), order, std::move(fn), false};
  // upper_bound keeps the list sorted while inserting.
  r.steps.insert(std::upper_bound(r.steps.begin(), r.steps.end(), step, Before), std::move(step));
  return true;
}

base::Error RunInitializers() {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  if (!r.duplicates.empty()) {
    return base::Errorf("initializer %s: registered twice", r.duplicates.front());
  }
  for (std::size_t i = 0; i < r.steps.size(); ++i) {
    if (r.steps[i].done) continue;
    Initializer fn = r.steps[i].fn;
    std::string name = r.steps[i].name;
    // A step may itself register further steps (they sort in after it).
    lock.unlock();
    base::Error err = fn ? fn() : base::Error();
    lock.lock();
    // The step is looked up again by name because steps registered during fn may have shifted its
    // index. The loop then resumes just after its new position.
    auto it = std::find_if(r.steps.begin(), r.steps.end(), [&](const Step& s) { return s.name == name; });
    if (err) return base::Errorf("initializer %s: %v", name, err);
    it->done = true;
    i = static_cast<std::size_t>(it - r.steps.begin());
  }
  return base::Error();
}

std::vector<std::string> InitializerNames() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  std::vector<std::string> names;
  for (const Step& s : r.steps) names.push_back(s.name);
  return names;
}

}  // namespace startup

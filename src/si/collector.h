// The entity collector: fills and refreshes a session's Inventory from the
// manager through a property collector of its own, a view that decides which
// objects are watched and one property filter.
//
//   auto c = session->NewCollector();          // default spec on first Wait
//   auto inv = c.value()->Wait(ctx);           // everything, then changes only
//
// Manager-side collectors, views and filters end with the manager session.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "sdk/dravon/types.h"
#include "si/entity/entity.h"

namespace si {

class Session;
namespace dv = sdk::dravon;

// Managed object type -> property paths, in the order given.
using CollectorSpec = std::vector<std::pair<std::string, std::vector<std::string>>>;
const CollectorSpec& DefaultCollectorSpec();

// Every applied batch of object updates, for callers that show changes.
using UpdateObserver = std::function<void(const dv::ObjectUpdate&)>;

class EntityCollector {
 public:
  static constexpr std::string_view kTypeName = "*si.EntityCollector";

  dv::ManagedObjectReference Collector;
  std::optional<dv::WaitOptions> WaitOptions;
  std::shared_ptr<entity::Inventory> Inventory;

  // A container view of the root folder and a filter for spec. Errors: "property
  // filter has already been set", "encountered failure while building property
  // filter: %s", the manager's.
  base::Error SetSpec(const CollectorSpec& spec);
  // The list view that backs the collector.
  base::Result<dv::ManagedObjectReference> SetListView(const std::vector<dv::ManagedObjectReference>& refs);
  // Adds the references not yet in the list view; the view's record changes only
  // when the manager accepted the change (an error is returned otherwise).
  base::Result<int> AddToView(const std::vector<dv::ManagedObjectReference>& refs);
  base::Result<int> RemoveFromView(const std::vector<dv::ManagedObjectReference>& refs);
  void SetWaitOptions(std::int32_t max_wait_seconds, std::int32_t max_object_updates);
  // Creates spec as this collector's filter and records it once it exists.
  base::Error CreateFilter(const base::Context& ctx, const dv::PropertyFilterSpec& spec);
  bool HasFilter() const { return spec_.has_value(); }
  const std::optional<dv::ManagedObjectReference>& ListView() const { return listView_; }

  // Asks for the changes since the last call (everything on the first) and
  // applies them; repeats while the manager says the answer was truncated, asking
  // for the next batch while one is applied (the observer must not use the
  // session's client).
  base::Result<std::shared_ptr<entity::Inventory>> Wait(const base::Context& ctx = base::Context::Background());
  base::Result<std::optional<dv::UpdateSet>> waitForUpdatesEx(const base::Context& ctx, const std::string& version);
  const std::string& Version() const { return version_; }
  void SetObserver(UpdateObserver o) { observer_ = std::move(o); }
  base::log::Entry Log() const;

 private:
  friend base::Result<std::unique_ptr<EntityCollector>> NewEntityCollector(Session*, const std::vector<CollectorSpec>&);
  EntityCollector() = default;
  std::string BackingTypeName() const;

  std::string version_;
  Session* session_ = nullptr;
  std::optional<dv::ManagedObjectReference> containerView_;
  std::optional<dv::ManagedObjectReference> listView_;
  std::set<std::string> inView_;
  std::optional<dv::PropertyFilterSpec> spec_;
  UpdateObserver observer_;
};

// Errors: "session is a nil pointer, cannot create EntityCollector", "too many
// CollectorSpec types provided; expected at most 1 spec, got %d", the manager's.
base::Result<std::unique_ptr<EntityCollector>> NewEntityCollector(Session* session,
                                                                  const std::vector<CollectorSpec>& specs = {});

}  // namespace si

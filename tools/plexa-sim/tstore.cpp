/*
 * Holds the Plexa-T records of four kinds in memory and answers list, get, create, update and
 * delete with a status and ready JSON text. Make builds each object's parsed record and its
 * serialized text together once, so reads only copy text; a secret is kept out of that text unless
 * echo_secrets is set. Seeds and generated objects are added before Seal, which snapshots the
 * objects and the sequence counter for Reset to restore. Each kind's objects stay in ascending seq
 * order, which List's cursors depend on. A shared mutex lets reads run together while writes hold
 * it exclusively.
 */
#include "plexa-sim/tstore.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/format.h"
#include "simkit/random.h"

namespace plexasim {
namespace {

// This name becomes the creating and modifying user of seeded and generated objects.
constexpr const char* kSimUser = "plexa-sim";
// Fields the manager writes; a body's values for them are ignored.
const std::vector<const char*> kSetFields = {
    "id",           "resource_type",       "_revision",   "_links",
    "_schema",      "_self",               "_create_time", "_last_modified_time",
    "_create_user", "_last_modified_user", "_system_owned", "_protection"};
// Every record starts with these, in this order; the kind's own fields follow.
const std::vector<FieldSpec> kCommonFields = {{"id", FieldType::kText},
                                              {"display_name", FieldType::kText},
                                              {"description", FieldType::kText},
                                              {"resource_type", FieldType::kText},
                                              {"tags", FieldType::kTags}};
// These manager-written fields are placed after the common fields and before the kind's own
// fields.
const std::vector<const char*> kCommonTail = {"_revision",          "_links",       "_schema",
                                              "_self",              "_create_time", "_last_modified_time",
                                              "_create_user",       "_last_modified_user", "_system_owned",
                                              "_protection"};

// This is a linear scan over the twelve manager-written names.
bool IsSetField(const std::string& name) {
  return std::any_of(kSetFields.begin(), kSetFields.end(), [&](const char* f) { return name == f; });
}

// Common fields are searched first, so they take precedence over a kind's own field of the same
// name.
const FieldSpec* FindField(const KindSpec& kind, const std::string& name) {
  for (const auto& f : kCommonFields) {
    if (name == f.name) return &f;
  }
  for (const auto& f : kind.own) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// For tags, each element must be an object whose "scope" and "tag", when present, are strings or
// null; other keys may hold anything. For example {"scope":"a","tag":1} is refused.
bool TypeFits(FieldType type, const Json& v) {
  switch (type) {
    case FieldType::kText: return v.is_string();
    case FieldType::kBool: return v.is_boolean();
    case FieldType::kInt: return v.is_number_integer();
    case FieldType::kIntList:
      return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_number_integer(); });
    case FieldType::kTextList:
      return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
    case FieldType::kTags:
      return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) {
               if (!e.is_object()) return false;
               for (const auto& [k, x] : e.items()) {
                 if ((k == "scope" || k == "tag") && !x.is_string() && !x.is_null()) return false;
               }
               return true;
             });
  }
  return false;
}

// A body's known, writable fields without nulls; "" when they are fine, else what is wrong.
std::string CheckBody(const KindSpec& kind, const Json& body, Json* fields) {
  // An unparseable body arrives here as a discarded value, which is not an object, so invalid JSON
  // also gets this message.
  if (!body.is_object()) return "the body is not a JSON object";
  *fields = Json::object();
  for (const auto& [name, value] : body.items()) {
    // Null values and manager-written fields are dropped silently; FillSetFields or Update set the
    // latter afterwards.
    if (value.is_null() || IsSetField(name)) continue;
    const FieldSpec* f = FindField(kind, name);
    if (f == nullptr) continue;  // unknown fields are ignored
    // The first field with a wrong type ends the check.
    if (!TypeFits(f->type, value)) return base::Sprintf("field %s has the wrong type", name);
    (*fields)[name] = value;
  }
  for (const char* name : kind.required) {
    auto it = fields->find(name);
    // A required field that is absent or an empty string fails; for example a metadata proxy
    // without metadata_server_url gets 400.
    if (it == fields->end() || (it->is_string() && it->get_ref<const std::string&>().empty())) {
      return base::Sprintf("required field %s is missing or empty", std::string(name));
    }
  }
  return "";
}

// The record's fields in wire order: common fields, the kind's own, then anything
// else a seed gave, in its order.
Json Ordered(const KindSpec& kind, const Json& in) {
  Json out = Json::object();
  auto take = [&](const char* name) {
    if (auto it = in.find(name); it != in.end()) out[name] = *it;
  };
  for (const auto& f : kCommonFields) take(f.name);
  for (const char* name : kCommonTail) take(name);
  for (const auto& f : kind.own) take(f.name);
  for (const auto& [name, value] : in.items()) {
    // Fields outside the known lists keep the position they had in the input's iteration.
    if (!out.contains(name)) out[name] = value;
  }
  return out;
}

// A field is set only when missing, so a seed may bring its own _revision or times. Create's
// fields never hold these, since CheckBody dropped them. The href has no path prefix, e.g.
// "/api/v1/md-proxies/ID".
void FillSetFields(const KindSpec& kind, Json& r, const std::string& id, std::int64_t ms, const std::string& user) {
  const std::string href = base::Sprintf("/api/v1/%s/%s", std::string(kind.collection), id);
  auto fill = [&](const char* name, Json value) {
    if (!r.contains(name)) r[name] = std::move(value);
  };
  fill("id", id);
  fill("resource_type", kind.resource_type);
  fill("_revision", 0);
  fill("_links", Json::array({Json{{"href", href}, {"rel", "self"}}}));
  fill("_schema", base::Sprintf("/v1/schema/%s", std::string(kind.resource_type)));
  fill("_self", Json{{"href", href}, {"rel", "self"}});
  fill("_create_time", ms);
  fill("_last_modified_time", ms);
  fill("_create_user", user);
  fill("_last_modified_user", user);
  fill("_system_owned", false);
  fill("_protection", "NOT_PROTECTED");
}

bool PlainId(const std::string& id) {
  static constexpr std::string_view kAllowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._:-";
  // An id must be 1 to 128 characters from the allowed set.
  return !id.empty() && id.size() <= 128 && id.find_first_not_of(kAllowed) == std::string::npos;
}

std::string GeneratedId(int kind, std::uint64_t i, bool seed) {
  // Seed 2 of kind 4 gives "00000004-5eed-4000-8000-000000000002"; generated object 7 of kind 1
  // gives "00000001-0000-4000-8000-000000000007". The second group differs, so seed ids and
  // generated ids cannot collide.
  return base::Sprintf(seed ? "0000000%d-5eed-4000-8000-%012d" : "0000000%d-0000-4000-8000-%012d", kind, i);
}

// Scrambles x through xor-shifts and multiplications; Cursor uses it to tie a seq to the
// per-process key.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The key is drawn anew in each process, so a cursor from an earlier run fails ParseCursor.
std::uint64_t RandomKey() {
  std::uint64_t key = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&key), sizeof key);
  return key;
}

}  // namespace

// This is wall-clock time in milliseconds since the Unix epoch, used for creation, modification
// and system_time values.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const std::vector<KindSpec>& Kinds() {
  using T = FieldType;
  // The fields of each entry, by position, are: index, resource type, collection path, config key,
  // own fields, required fields, creatable and updatable. Each index must equal its position plus
  // one, because it is used as objects_[index - 1] and seeds_[index - 1].
  static const std::vector<KindSpec> kinds = {
      {1, "TransportZone", "transport-zones", "transportZones",
       {{"transport_type", T::kText}, {"host_switch_name", T::kText}, {"host_switch_id", T::kText},
        {"host_switch_mode", T::kText}, {"is_default", T::kBool}},
       {}, false, false},
      {2, "LogicalRouter", "logical-routers", "logicalRouters",
       {{"router_type", T::kText}, {"high_availability_mode", T::kText}, {"edge_cluster_id", T::kText},
        {"failover_mode", T::kText}},
       {}, false, false},
      {3, "DhcpProfile", "dhcp/server-profiles", "dhcpProfiles",
       {{"edge_cluster_id", T::kText}, {"edge_cluster_member_indexes", T::kIntList},
        {"enable_standby_relocation", T::kBool}},
       {"edge_cluster_id"}, true, false},
      {4, "MetadataProxy", "md-proxies", "mdProxies",
       {{"edge_cluster_id", T::kText}, {"metadata_server_url", T::kText}, {"secret", T::kText},
        {"edge_cluster_member_indexes", T::kIntList}, {"attached_logical_port_id", T::kText},
        {"crypto_protocols", T::kTextList}},
       {"edge_cluster_id", "metadata_server_url"}, true, true},
  };
  return kinds;
}

// There is one object vector and one seed counter per kind, all empty at first.
TStore::TStore(bool echo_secrets, int default_page_size, std::int64_t start_ms)
    : echo_secrets_(echo_secrets),
      default_page_size_(default_page_size),
      start_ms_(start_ms),
      cursor_key_(RandomKey()),
      objects_(Kinds().size()),
      seeds_(Kinds().size(), 0) {}

// The record is reordered before the text is built. A hidden secret stays in the record, so Update
// can carry it over even though replies never show it.
TStore::Object TStore::Make(const KindSpec& kind, Json record, std::uint64_t seq) {
  auto stored = std::make_shared<Stored>(Stored{.record = Ordered(kind, record), .text = {}});
  if (echo_secrets_ || !stored->record.contains("secret")) {
    stored->text = stored->record.dump();
  } else {
    Json shown = stored->record;
    shown.erase("secret");
    stored->text = shown.dump();
  }
  return Object{.seq = seq, .id = record["id"].get<std::string>(), .stored = std::move(stored)};
}

base::Error TStore::AddSeed(const KindSpec& kind, Json record) {
  if (!record.is_object()) return base::Errorf("a %s seed is not a map", std::string(kind.resource_type));
  for (auto it = record.begin(); it != record.end();) {
    // Null values are removed first, so a null behaves exactly like an absent field in the checks
    // below.
    it = it->is_null() ? record.erase(it) : std::next(it);
  }
  for (const auto& [name, value] : record.items()) {
    const FieldSpec* f = FindField(kind, name);
    // _revision needs its own check because it has no field spec; other manager-written fields
    // such as _create_time go unchecked.
    if ((f != nullptr && !TypeFits(f->type, value)) || (name == "_revision" && !value.is_number_integer())) {
      return base::Errorf("a %s seed: field %s has the wrong type", std::string(kind.resource_type), name);
    }
  }
  // Every seed of the kind advances the count, even seeds with their own id. So the second seed,
  // if it lacks an id, gets position 2.
  const int position = ++seeds_[kind.index - 1];
  if (!record.contains("id")) record["id"] = GeneratedId(kind.index, position, true);
  const std::string id = record["id"].get<std::string>();
  if (!PlainId(id)) {
    return base::Errorf("a %s seed: the id %q is not 1 to 128 letters, digits, '.', '_', ':' or '-'",
                        std::string(kind.resource_type), id);
  }
  // Duplicates are looked for only among objects of the same kind.
  std::unique_lock lock(mu_);
  for (const auto& o : objects_[kind.index - 1]) {
    if (o.id == id) return base::Errorf("a %s seed: the id %q is given twice", std::string(kind.resource_type), id);
  }
  // Seeds get the store's start time and kSimUser unless they supply those fields themselves.
  FillSetFields(kind, record, id, start_ms_, kSimUser);
  objects_[kind.index - 1].push_back(Make(kind, std::move(record), next_seq_++));
  return {};
}

void TStore::Generate(int n) {
  // Routers cycle through the three types by their number: 1 is TIER0, 2 is TIER1, 3 is VRF, 4 is
  // TIER0 again.
  static const char* kRouterTypes[] = {"TIER0", "TIER1", "VRF"};
  std::unique_lock lock(mu_);
  for (const auto& kind : Kinds()) {
    objects_[kind.index - 1].reserve(objects_[kind.index - 1].size() + n);
    // Each kind gets n objects numbered from 1, appended after any seeds, with names such as
    // "tz-00001".
    for (int i = 1; i <= n; ++i) {
      const std::string i5 = base::Sprintf("%05d", i);
      Json r = {{"id", GeneratedId(kind.index, i, false)}};
      switch (kind.index) {
        case 1:
          r["display_name"] = "tz-" + i5;
          r["transport_type"] = i % 2 == 1 ? "OVERLAY" : "VLAN";
          break;
        case 2:
          r["display_name"] = "lr-" + i5;
          // Every fifth router, e.g. lr-00005, gets a policyPath tag.
          if (i % 5 == 0) r["tags"] = Json::array({{{"scope", "policyPath"}, {"tag", "/infra/tier-0s/gw-" + i5}}});
          r["router_type"] = kRouterTypes[(i - 1) % 3];
          break;
        case 3:
          r["display_name"] = "dhcp-" + i5;
          r["edge_cluster_id"] = "ec-1";
          break;
        default:
          r["display_name"] = "mdp-" + i5;
          r["edge_cluster_id"] = "ec-1";
          r["metadata_server_url"] = "http://169.254.169.254:8775/" + i5;
          r["secret"] = "secret-" + i5;
      }
      FillSetFields(kind, r, r["id"].get<std::string>(), start_ms_, kSimUser);
      objects_[kind.index - 1].push_back(Make(kind, std::move(r), next_seq_++));
    }
  }
}

// Copying the vectors copies the shared_ptrs to Stored, so the snapshot shares records with the
// live objects. This holds because Update builds a new Stored and Delete only erases the element.
void TStore::Seal() {
  std::unique_lock lock(mu_);
  sealed_ = objects_;
  sealed_seq_ = next_seq_;
}

void TStore::Reset() {
  std::unique_lock lock(mu_);
  objects_ = sealed_;
  // The sequence counter is restored too, so objects created after a reset get the same seqs as
  // after the first seal.
  next_seq_ = sealed_seq_;
}

std::string TStore::Cursor(std::uint64_t seq) const {
  // Seq 26 gives "1a-" followed by 16 hex digits that depend on both the seq and cursor_key_.
  return base::Sprintf("%x-%016x", seq, Mix(seq ^ cursor_key_));
}

bool TStore::ParseCursor(const std::string& text, std::uint64_t* seq) const {
  auto dash = text.find('-');
  // A dash at positions 1 to 16 allows at most 16 hex digits, so stoull cannot overflow.
  if (dash == std::string::npos || dash == 0 || dash > 16) return false;
  const std::string digits = text.substr(0, dash);
  if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  *seq = std::stoull(digits, nullptr, 16);
  // The tag is rebuilt and the whole text compared, so a changed seq or tag fails.
  return Cursor(*seq) == text;
}

Answer TStore::List(const KindSpec& kind, const ListQuery& q) const {
  std::size_t page = static_cast<std::size_t>(default_page_size_);
  if (q.page_size != nullptr) {
    const std::string& t = *q.page_size;
    // An empty, non-numeric or zero page_size is refused. Up to 18 digits still fit stoll, and
    // larger values are capped at 1000, e.g. 5000 becomes 1000.
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos || std::stoll(t) == 0) {
      return {400, "", base::Sprintf("page_size %q is not a number from 1 up", t)};
    }
    page = static_cast<std::size_t>(std::min(std::stoll(t), 1000ll));
  }
  std::uint64_t from = 0;
  // Without a cursor the list starts at seq 0, that is, at the first object.
  if (q.cursor != nullptr && !ParseCursor(*q.cursor, &from)) {
    return {400, "", base::Sprintf("unknown cursor %q", *q.cursor)};
  }
  auto wanted = [&](const Object& o) {
    if (q.router_type == nullptr) return true;
    auto it = o.record().find("router_type");
    return it != o.record().end() && it->is_string() && it->get_ref<const std::string&>() == *q.router_type;
  };
  std::shared_lock lock(mu_);
  const Objects& all = objects_[kind.index - 1];
  const std::size_t total =
      q.router_type == nullptr ? all.size() : static_cast<std::size_t>(std::count_if(all.begin(), all.end(), wanted));
  // lower_bound needs ascending seq. If the object a cursor points at was deleted, the list
  // resumes at the next higher seq.
  auto it = std::lower_bound(all.begin(), all.end(), from, [](const Object& o, std::uint64_t s) { return o.seq < s; });
  std::string body = base::Sprintf(R"({"result_count":%d,"results":[)", total);
  std::size_t n = 0;
  for (; it != all.end(); ++it) {
    if (!wanted(*it)) continue;
    // Once the page is full, the loop stops at the next wanted object, and the cursor names that
    // object's seq. For example, with three objects and a page of 2, the first call returns two
    // objects and a cursor, and the next call returns the third and no cursor.
    if (n == page) break;
    if (n++ > 0) body += ',';
    body += it->text();
  }
  body += ']';
  if (it != all.end()) body += base::Sprintf(R"(,"cursor":"%s")", Cursor(it->seq));
  body += '}';
  return {200, std::move(body), ""};
}

Answer TStore::Get(const KindSpec& kind, const std::string& id) const {
  std::shared_lock lock(mu_);
  for (const auto& o : objects_[kind.index - 1]) {
    // The id is found by a linear search over the kind's objects.
    if (o.id == id) return {200, o.text(), ""};
  }
  return {404, "", base::Sprintf("%s %q not found", std::string(kind.resource_type), id)};
}

Answer TStore::Create(const KindSpec& kind, const std::string& text, const std::string& user) {
  Json fields;
  // The body is parsed without exceptions. Any "id" in it is ignored, and the object gets a random
  // UUID.
  if (auto bad = CheckBody(kind, Json::parse(text, nullptr, false), &fields); !bad.empty()) return {400, "", bad};
  const std::string id = tools::RandomUUID();
  FillSetFields(kind, fields, id, NowMs(), user);
  std::unique_lock lock(mu_);
  objects_[kind.index - 1].push_back(Make(kind, std::move(fields), next_seq_++));
  // The answer is 201 with the new object's stored text, which has the secret hidden unless
  // echo_secrets is set.
  return {201, objects_[kind.index - 1].back().text(), ""};
}

Answer TStore::Update(const KindSpec& kind, const std::string& id, const std::string& text, const std::string& user) {
  // The lock is held from lookup to replacement, so the revision check and the write happen as one
  // step.
  std::unique_lock lock(mu_);
  Objects& all = objects_[kind.index - 1];
  auto it = std::find_if(all.begin(), all.end(), [&](const Object& o) { return o.id == id; });
  if (it == all.end()) return {404, "", base::Sprintf("%s %q not found", std::string(kind.resource_type), id)};
  const Json body = Json::parse(text, nullptr, false);
  Json fields;
  if (auto bad = CheckBody(kind, body, &fields); !bad.empty()) return {400, "", bad};
  const Json& stored = it->record();
  auto revision = body.find("_revision");
  // _revision is read from the raw body, since CheckBody dropped it. With a stored revision of 3,
  // a body saying 3 stores revision 4, and a body saying 2 gets 412.
  if (revision == body.end() || !revision->is_number_integer() || *revision != stored["_revision"]) {
    return {412, "", base::Sprintf("%s %q: _revision is stale or missing", std::string(kind.resource_type), id)};
  }
  // A secret the body omits is kept, since replies may hide it from the client.
  if (!fields.contains("secret") && stored.contains("secret")) fields["secret"] = stored["secret"];
  for (const char* name : kSetFields) {
    // Manager-written fields are copied from the stored record, so id, creation time and similar
    // fields cannot change.
    if (stored.contains(name)) fields[name] = stored[name];
  }
  fields["_revision"] = stored["_revision"].get<std::int64_t>() + 1;
  fields["_last_modified_time"] = NowMs();
  fields["_last_modified_user"] = user;
  *it = Make(kind, std::move(fields), it->seq);  // an update keeps the object's place
  return {200, it->text(), ""};
}

Answer TStore::Delete(const KindSpec& kind, const std::string& id) {
  std::unique_lock lock(mu_);
  Objects& all = objects_[kind.index - 1];
  auto it = std::find_if(all.begin(), all.end(), [&](const Object& o) { return o.id == id; });
  if (it == all.end()) return {404, "", base::Sprintf("%s %q not found", std::string(kind.resource_type), id)};
  // Erasing keeps the remaining objects in seq order; the reply is 200 with an empty body.
  all.erase(it);
  return {200, "", ""};
}

}  // namespace plexasim

// The Plexa-T manager's objects: four kinds of records kept in creation order,
// paged lists with opaque cursors, creates, updates with revisions, deletes.
//
// Records are kept in their JSON form, with the manager's fields in the order of
// the wire format and the reply text of each record prepared once per change, so a
// page of 1 000 records is a concatenation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace plexasim {

using Json = nlohmann::ordered_json;

enum class FieldType { kText, kBool, kInt, kIntList, kTextList, kTags };

struct FieldSpec {
  const char* name;
  FieldType type;
};

struct KindSpec {
  int index;                   // 1 zone, 2 router, 3 DHCP profile, 4 metadata proxy
  const char* resource_type;   // "TransportZone"
  const char* collection;      // "transport-zones" (below /api/v1/)
  const char* config_key;      // "transportZones"
  std::vector<FieldSpec> own;  // the kind's own fields, in wire order
  std::vector<const char*> required;
  bool creatable, updatable;
};

// The four kinds, by index - 1.
const std::vector<KindSpec>& Kinds();

// What a store call answers: a status and either the body or an error message.
struct Answer {
  int status = 200;
  std::string body;   // JSON text for status < 400
  std::string error;  // the message for status >= 400
};

// Query options of a list call (raw texts; absent ones are null).
struct ListQuery {
  const std::string* page_size = nullptr;
  const std::string* cursor = nullptr;
  const std::string* router_type = nullptr;
};

class TStore {
 public:
  // `echo_secrets`: replies carry metadata proxies' "secret". `start_ms`: the
  // time written into seeds that give none.
  TStore(bool echo_secrets, int default_page_size, std::int64_t start_ms);

  // A seed record as the configuration gives it (already JSON); fails naming the
  // field that is wrong.
  base::Error AddSeed(const KindSpec& kind, Json record);
  // `n` generated objects of every kind, after the seeds.
  void Generate(int n);
  // Marks what is stored now as the state Reset() returns to.
  void Seal();
  void Reset();

  Answer List(const KindSpec& kind, const ListQuery& query) const;
  Answer Get(const KindSpec& kind, const std::string& id) const;
  Answer Create(const KindSpec& kind, const std::string& body, const std::string& user);
  Answer Update(const KindSpec& kind, const std::string& id, const std::string& body, const std::string& user);
  Answer Delete(const KindSpec& kind, const std::string& id);

 private:
  // A record never changes once stored (an update stores a new one), so the
  // state kept for Reset() shares them with the live one.
  struct Stored {
    Json record;       // with the secret
    std::string text;  // the reply form
  };
  struct Object {
    std::uint64_t seq;  // creation order over all kinds; cursors name it
    std::string id;
    std::shared_ptr<const Stored> stored;
    const Json& record() const { return stored->record; }
    const std::string& text() const { return stored->text; }
  };
  using Objects = std::vector<Object>;

  Object Make(const KindSpec& kind, Json record, std::uint64_t seq);
  std::string Cursor(std::uint64_t seq) const;
  bool ParseCursor(const std::string& text, std::uint64_t* seq) const;

  const bool echo_secrets_;
  const int default_page_size_;
  const std::int64_t start_ms_;
  const std::uint64_t cursor_key_;
  mutable std::shared_mutex mu_;
  std::vector<Objects> objects_, sealed_;  // by kind index - 1
  std::uint64_t next_seq_ = 1, sealed_seq_ = 1;
  std::vector<int> seeds_;  // seeds given per kind (for their default ids)
};

// The current time in epoch milliseconds.
std::int64_t NowMs();

}  // namespace plexasim

// The Plexa-T reply decoder: any body either fails with an error that names the
// request or decodes into records that write back as valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "sdk/plexat/client.h"

namespace {

template <class T>
void Decode(const std::string& body) {
  utils::http::Response resp;
  resp.status = 200;
  resp.status_line = "200 OK";
  resp.headers.Set("Content-Type", "application/json");
  resp.body = body;
  T out;
  base::Error err = sdk::plexat::DecodeReply("GET", "https://mgr/api/v1/x", resp, out);
  if (err) {
    if (err.message().find("GET https://mgr/api/v1/x") == std::string::npos) std::abort();
    return;
  }
  if (base::json::Validate(base::json::Marshal(out))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  Decode<sdk::plexat::List<sdk::plexat::MetadataProxy>>(body);
  Decode<sdk::plexat::List<sdk::plexat::LogicalRouter>>(body);
  Decode<sdk::plexat::List<sdk::plexat::TransportZone>>(body);
  Decode<sdk::plexat::List<sdk::plexat::DhcpProfile>>(body);
  Decode<sdk::plexat::NodeProperties>(body);
  return 0;
}

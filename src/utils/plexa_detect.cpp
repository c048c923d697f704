/*
 * Decides the manager variant with one request. It parses the host text, runs the reachability
 * probe, then sends an authenticated GET for /api/v1/node. Status 200 gives "plexat", and every
 * other status gives "plexav".
 */
#include "utils/plexa_detect.h"

#include "base/log.h"
#include "utils/host_text.h"

namespace utils {

base::Result<std::string> DetectPlexaType(std::string_view hostname, std::string_view username,
                                          std::string_view password, const Certificate& trusted, bool insecure) {
  // The trusted certificate is passed as a one-element root list.
  const Certificate roots[] = {trusted};
  auto client = NewHTTPClient(insecure, roots);
  // Only the failure to parse the host text quotes this form; the later messages quote the parsed
  // Hostname.
  const std::string shown = RedactHostText(hostname);
  auto address = ParseHostText(hostname);
  if (!address) return base::Errorf("failed to detect Plexa type for host at %s: %s", shown, address.error());
  const std::string host = address->Hostname;
  // Host carries the port when the text has one; any path in the host text is ignored.
  const std::string location = "https://" + address->Host + "/api/v1/node";
  // The probe's error is returned as it is, without the detection prefix.
  if (auto err = TryConnect(client.get(), location)) return err;

  base::log::Entry().Debugf("attempting to resolve Plexa-T node information for Plexa instance at %s", host);
  http::Request req;
  req.method = "GET";
  req.url = location;
  req.basic_auth = std::make_pair(std::string(username), std::string(password));
  // Only the status matters: a body already on its way is drained, a long one dropped.
  req.body_wanted = [](int) { return false; };
  auto resp = client->Do(req);
  if (!resp) return base::Errorf("failed to detect Plexa type for host at %s: %s", host, resp.error());
  // A 401 for wrong credentials also falls through to "plexav".
  if (resp->status == 200) {
    base::log::Entry().Debugf("Plexa instance at %s is Plexa-T", host);
    return std::string("plexat");
  }
  base::log::Entry().Debugf("Plexa instance at %s is not Plexa-T, treating it as Plexa-V", host);
  return std::string("plexav");
}

}  // namespace utils

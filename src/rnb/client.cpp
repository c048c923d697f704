/*
 * Talks to the content-library REST service through RestClient. Each call builds an address under
 * a fixed prefix with Address, hands a request to Client, and decodes the reply into a response
 * record whose Value is returned. GetBody and PostBody echo each reply body they receive through
 * ShowBody to a settable stream. Lookups by name are built from the ID calls: list the IDs, then
 * fetch each record in turn, stopping at the first match or the first error. IDs from callers pass
 * through utils::CheckPathID before they are placed in a path or query.
 */
#include <cstdio>

#include "base/format.h"
#include "base/log.h"
#include "rnb/rnb.h"
#include "utils/path_id.h"

namespace rnb {

namespace {

// Destination of ShowBody; starts as standard output, and a null pointer silences the echo while
// body read warnings are still logged.
std::FILE* g_body_output = stdout;

}  // namespace

// A body read error is logged as a warning even when output is off; the writes that follow are
// "body: ", the raw bytes the response holds, and a newline.
void ShowBody(const utils::http::Response& resp) {
  if (resp.body_error) base::log::Warnf("failed to read response body: %v", resp.body_error);
  if (g_body_output == nullptr) return;
  // Written as it is, never copied: a reply can be tens of MiB.
  std::fwrite("body: ", 1, 6, g_body_output);
  std::fwrite(resp.body.data(), 1, resp.body.size(), g_body_output);
  std::fputc('\n', g_body_output);
}

// Passing nullptr turns the body echo off; the stream given is used as it is and is not closed
// here.
void SetBodyOutput(std::FILE* out) { g_body_output = out; }

std::string RestClient::Address(const std::string& suffix) const {
  return "https://" + Auth->Hostname + "/rest/com/korvane" + suffix;
}

base::Error RestClient::Login(const base::Context& ctx) {
  // Username and Password are read from Auth at the moment of the call.
  return Client->Login(ctx, Auth->Username, Auth->Password);
}

base::Error RestClient::Logout(const base::Context& ctx) {
  return Client->Logout(ctx);
}

// Sends a plain GET, echoes the reply and moves its body out; the status code is not examined in
// this method.
base::Result<std::string> RestClient::GetBody(const base::Context& ctx, const std::string& url) {
  utils::http::Request req;
  req.method = "GET";
  req.url = url;
  auto resp = Client->Send(ctx, req);
  if (!resp) return resp.error();
  ShowBody(*resp);
  return std::move(resp->body);
}

// Like GetBody, but the JSON text is taken by value and moved into the request, so the caller's
// string is not copied again here.
base::Result<std::string> RestClient::PostBody(const base::Context& ctx, const std::string& url,
                                               std::string json_body) {
  utils::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers.Set("Content-Type", "application/json");
  req.body = std::move(json_body);
  auto resp = Client->Send(ctx, req);
  if (!resp) return resp.error();
  ShowBody(*resp);
  return std::move(resp->body);
}

base::Error RestClient::Delete(const base::Context& ctx, const std::string& url) {
  // The URL is parsed only to refuse a malformed one before sending; Client->Do receives the
  // original string, not the parsed form.
  auto parsed = utils::ParseURI(url);
  if (!parsed) return parsed.error();
  utils::http::Request req;
  req.method = "DELETE";
  req.url = url;
  return Client->Do(ctx, std::move(req));
}

base::Result<std::vector<std::string>> RestClient::ListContentLibraryID(const base::Context& ctx) {
  ContentLibraryIDListResp reply;
  if (auto err = GetObject(ctx, Address("/content/library"), reply)) return err;
  return std::move(reply.Value);
}

base::Result<ContentLibrary> RestClient::GetContentLibraryByID(const base::Context& ctx, const std::string& id) {
  // The ID is checked before it goes into the path; a refused ID returns that error and no request
  // is sent.
  if (auto err = utils::CheckPathID("library", id)) return err;
  ContentLibraryResp reply;
  if (auto err = GetObject(ctx, Address("/content/library/id:" + id), reply)) return err;
  return std::move(reply.Value);
}

base::Result<std::vector<ContentLibrary>> RestClient::ListContentLibrary(const base::Context& ctx) {
  // One request for the ID list plus one per library, in list order; the first failing fetch
  // aborts, and the libraries gathered so far are dropped.
  auto ids = ListContentLibraryID(ctx);
  if (!ids) return ids.error();
  std::vector<ContentLibrary> libs;
  libs.reserve(ids->size());
  for (const auto& id : *ids) {
    auto lib = GetContentLibraryByID(ctx, id);
    if (!lib) return lib.error();
    libs.push_back(std::move(*lib));
  }
  return libs;
}

base::Result<std::shared_ptr<ContentLibrary>> RestClient::FindContentLibraryByName(const base::Context& ctx,
                                                                                  const std::string& name) {
  auto ids = ListContentLibraryID(ctx);
  if (!ids) return ids.error();
  // Returns the first library whose name matches exactly; an empty pointer, not an error, means
  // none matched, so callers must test the pointer as well as the result.
  for (const auto& id : *ids) {
    auto lib = GetContentLibraryByID(ctx, id);
    if (!lib) return lib.error();
    if (lib->Name == name) return std::make_shared<ContentLibrary>(std::move(*lib));
  }
  return std::shared_ptr<ContentLibrary>();
}

base::Result<std::vector<std::string>> RestClient::GetContentLibraryItemsByLibraryID(const base::Context& ctx,
                                                                                    const std::string& library_id) {
  if (auto err = utils::CheckPathID("library", library_id)) return err;
  ContentLibraryItemIDListResp reply;
  // The library ID goes in as a query value and is checked the same way as IDs placed in paths.
  if (auto err = GetObject(ctx, Address("/content/library/item?library_id=" + library_id), reply)) return err;
  return std::move(reply.Value);
}

base::Result<ContentLibraryItem> RestClient::GetContentLibraryItem(const base::Context& ctx,
                                                                  const std::string& item_id) {
  if (auto err = utils::CheckPathID("item", item_id)) return err;
  ContentLibraryItemResp reply;
  if (auto err = GetObject(ctx, Address("/content/library/item/id:" + item_id), reply)) return err;
  return std::move(reply.Value);
}

base::Result<std::shared_ptr<ContentLibraryItem>> RestClient::FindContentLibraryItem(const base::Context& ctx,
                                                                                    const std::string& library_name,
                                                                                    const std::string& item_name) {
  // Fetches every library in full, then searches only those named library_name; several may share
  // the name, and each is tried in order until an item matches. Each failure is wrapped with a
  // prefix naming the stage that failed.
  auto libs = ListContentLibrary(ctx);
  if (!libs) return base::Errorf("failed to retrieve content library: %+v", libs.error());
  for (const auto& lib : *libs) {
    if (lib.Name != library_name) continue;
    auto ids = GetContentLibraryItemsByLibraryID(ctx, lib.ID);
    if (!ids) return base::Errorf("failed to retrieve content library item id list: %+v", ids.error());
    for (const auto& id : *ids) {
      auto item = GetContentLibraryItem(ctx, id);
      if (!item) return base::Errorf("failed to retrieve content library item: %+v", item.error());
      if (item->Name == item_name) return std::make_shared<ContentLibraryItem>(std::move(*item));
    }
  }
  // An empty pointer here means no library of that name holds an item of that name.
  return std::shared_ptr<ContentLibraryItem>();
}

base::Error RestClient::RemoveItemFromContentLibrary(const base::Context& ctx, const ContentLibraryItem& item) {
  // Only item.ID is used; the other fields of the record play no part in the request.
  if (auto err = utils::CheckPathID("item", item.ID)) return err;
  return Delete(ctx, Address("/content/library/item/id:" + item.ID));
}

}  // namespace rnb

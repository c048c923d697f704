#include <cstdio>

#include "base/format.h"
#include "base/log.h"
#include "rnb/rnb.h"

namespace rnb {

namespace {

std::string_view TrimSpace(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

base::Error NoClient() { return base::Error("rest client is not connected"); }

}  // namespace

std::string RestClient::Address(const std::string& suffix) const {
  return "https://" + Auth->Hostname + "/rest/com/korvane" + suffix;
}

base::Error RestClient::Login() {
  if (!Client) return NoClient();
  return Client->Login(Ctx, Auth->Username, Auth->Password);
}

base::Error RestClient::Logout() {
  if (!Client) return NoClient();
  return Client->Logout(Ctx);
}

void RestClient::ShowBody(const utils::http::Response& resp) {
  if (resp.body_error) base::log::Warnf("failed to read response body: %v", resp.body_error);
  std::string line = base::Sprintf("body: %s\n", resp.body);
  std::fwrite(line.data(), 1, line.size(), stdout);
}

base::Result<std::string> RestClient::GetBody(const std::string& url) {
  if (!Client) return NoClient();
  utils::http::Request req;
  req.method = "GET";
  req.url = url;
  auto resp = Client->HTTPClient().Do(req);
  if (!resp) return resp.error();
  ShowBody(*resp);
  return std::move(resp->body);
}

base::Result<std::string> RestClient::PostBody(const std::string& url, std::string json_body) {
  if (!Client) return NoClient();
  utils::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers.Set("Content-Type", "application/json");
  req.body = std::move(json_body);
  auto resp = Client->HTTPClient().Do(req);
  if (!resp) return resp.error();
  ShowBody(*resp);
  return std::move(resp->body);
}

base::Error RestClient::Delete(const std::string& url) {
  if (!Client) return NoClient();
  auto parsed = utils::ParseURI(url);
  if (!parsed) return parsed.error();
  utils::http::Request req;
  req.method = "DELETE";
  req.url = url;
  return Client->Do(Ctx, std::move(req));
}

base::Error StatusError(const std::string& method, const std::string& url, const utils::http::Response& resp) {
  if (resp.status == 200) return {};
  if (resp.status == 400) {
    return base::Error(base::Sprintf("%s: %s", resp.status_line, TrimSpace(resp.body)), "", resp.status);
  }
  return base::Error(base::Sprintf("%s %s: %s", method, url, resp.status_line), "", resp.status);
}

base::Result<std::vector<std::string>> RestClient::ListContentLibraryID() {
  ContentLibraryIDListResp reply;
  if (auto err = GetObject(Address("/content/library"), reply)) return err;
  return std::move(reply.Value);
}

base::Result<ContentLibrary> RestClient::GetContentLibraryByID(const std::string& id) {
  ContentLibraryResp reply;
  if (auto err = GetObject(Address("/content/library/id:" + id), reply)) return err;
  return std::move(reply.Value);
}

base::Result<std::vector<ContentLibrary>> RestClient::ListContentLibrary() {
  auto ids = ListContentLibraryID();
  if (!ids) return ids.error();
  std::vector<ContentLibrary> libs;
  libs.reserve(ids->size());
  for (const auto& id : *ids) {
    auto lib = GetContentLibraryByID(id);
    if (!lib) return lib.error();
    libs.push_back(std::move(*lib));
  }
  return libs;
}

base::Result<std::shared_ptr<ContentLibrary>> RestClient::FindContentLibraryByName(const std::string& name) {
  auto ids = ListContentLibraryID();
  if (!ids) return ids.error();
  for (const auto& id : *ids) {
    auto lib = GetContentLibraryByID(id);
    if (!lib) return lib.error();
    if (lib->Name == name) return std::make_shared<ContentLibrary>(std::move(*lib));
  }
  return std::shared_ptr<ContentLibrary>();
}

base::Result<std::vector<std::string>> RestClient::GetContentLibraryItemsByLibraryID(const std::string& library_id) {
  ContentLibraryItemIDListResp reply;
  if (auto err = GetObject(Address("/content/library/item?library_id=" + library_id), reply)) return err;
  return std::move(reply.Value);
}

base::Result<ContentLibraryItem> RestClient::GetContentLibraryItem(const std::string& item_id) {
  ContentLibraryItemResp reply;
  if (auto err = GetObject(Address("/content/library/item/id:" + item_id), reply)) return err;
  return std::move(reply.Value);
}

base::Result<std::shared_ptr<ContentLibraryItem>> RestClient::FindContentLibraryItem(const std::string& library_name,
                                                                                    const std::string& item_name) {
  auto libs = ListContentLibrary();
  if (!libs) return base::Errorf("failed to retrieve content library: %+v", libs.error());
  for (const auto& lib : *libs) {
    if (lib.Name != library_name) continue;
    auto ids = GetContentLibraryItemsByLibraryID(lib.ID);
    if (!ids) return base::Errorf("failed to retrieve content library item id list: %+v", ids.error());
    for (const auto& id : *ids) {
      auto item = GetContentLibraryItem(id);
      if (!item) return base::Errorf("failed to retrieve content library item: %+v", item.error());
      if (item->Name == item_name) return std::make_shared<ContentLibraryItem>(std::move(*item));
    }
  }
  return std::shared_ptr<ContentLibraryItem>();
}

base::Error RestClient::RemoveItemFromContentLibrary(const ContentLibraryItem& item) {
  return Delete(Address("/content/library/item/id:" + item.ID));
}

}  // namespace rnb

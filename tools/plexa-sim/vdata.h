// The Plexa-V manager's objects, held as the XML text of each reply: the
// variant's interface only reads them, so every reply is built once at start.
#pragma once

#include <string>
#include <vector>

namespace plexasim {

class VData {
 public:
  // One <vdnScope> or <hdsContext> element, or the whole <dravonConfigInfo>.
  void AddScope(std::string element) { scopes_.push_back(std::move(element)); }
  void AddSwitch(std::string element) { switches_.push_back(std::move(element)); }
  void SetDravon(std::string element) { dravon_ = std::move(element); }
  // `n` generated scopes (vdnscope-NNNNN) and switch contexts (dvs-NNNNN).
  void Generate(int n);
  // Builds the replies; call once everything is added.
  void Seal();

  const std::string& scopes_reply() const { return scopes_reply_; }
  const std::string& switches_reply() const { return switches_reply_; }
  const std::string& dravon_reply() const { return dravon_reply_; }

 private:
  std::vector<std::string> scopes_, switches_;
  std::string dravon_ = "<dravonConfigInfo></dravonConfigInfo>";  // not registered: every field empty
  std::string scopes_reply_, switches_reply_, dravon_reply_;
};

}  // namespace plexasim

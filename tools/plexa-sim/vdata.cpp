/*
 * Builds the Plexa-V reply texts once. Generate and the Add calls collect element strings, and
 * Seal wraps each list in its root element after the XML prolog, then clears the lists. Elements
 * added after Seal never reach a reply.
 */
#include "plexa-sim/vdata.h"

#include "base/format.h"

namespace plexasim {
namespace {

constexpr const char* kProlog = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// Reserves the elements' total size plus 64 bytes for the prolog and the two root tags, so joining
// thousands of elements appends without reallocating.
std::string Join(const char* root, const std::vector<std::string>& elements) {
  std::size_t size = 64;
  for (const auto& e : elements) size += e.size();
  std::string out;
  out.reserve(size);
  out += kProlog;
  out += base::Sprintf("<%s>", std::string(root));
  for (const auto& e : elements) out += e;
  out += base::Sprintf("</%s>", std::string(root));
  return out;
}

}  // namespace

void VData::Generate(int n) {
  scopes_.reserve(scopes_.size() + n);
  switches_.reserve(switches_.size() + n);
  // Numbering starts at 1 and is padded to five digits, so i = 7 gives vdnscope-00007, tz-00007
  // and dvs-00007, with virtualWireCount 7.
  for (int i = 1; i <= n; ++i) {
    const std::string i5 = base::Sprintf("%05d", i);
    scopes_.push_back(base::Sprintf(
        "<vdnScope><objectId>vdnscope-%s</objectId><name>tz-%s</name><virtualWireCount>%d</virtualWireCount>"
        "<controlPlaneMode>UNICAST_MODE</controlPlaneMode></vdnScope>",
        i5, i5, i));
    switches_.push_back(base::Sprintf(
        "<hdsContext><switch><objectId>dvs-%s</objectId><name>dvs-%s</name></switch><mtu>1600</mtu>"
        "<teaming>FAILOVER_ORDER</teaming><uplinkPortName>uplink1</uplinkPortName></hdsContext>",
        i5, i5));
  }
}

void VData::Seal() {
  scopes_reply_ = Join("vdnScopes", scopes_);
  switches_reply_ = Join("list", switches_);
  dravon_reply_ = std::string(kProlog) + dravon_;
  scopes_.clear();
  switches_.clear();
}

}  // namespace plexasim

// Reflection and JSON figures: a 5-step object path against a hand-written chain
// of field reads, a 20-field record turned into a map, and JSON encoding and
// decoding of a 1 MiB document against nlohmann-json on the same records.
// Prints each benchmark, then the ratios the goals are stated in (path access
// within 10x of hand-written, JSON within 1.5x of nlohmann-json), on CPU time so
// that a busy machine does not skew them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "utils/reflect/reflect.h"
#include "utils/reflect/reflect_struct.h"

namespace {

// L1 to L5 are the five steps of the path B.C.D[1].E.Value: L1.B, L2.C, the indexed vector L3.D,
// L4.E and L5.Value. Every level but the last also has a Pad field listed before the one the path
// follows.
struct L5 {
  static constexpr std::string_view kTypeName = "bench.L5";
  std::int64_t Value = 42;
  static constexpr auto Fields() { return std::tuple{base::Field("Value", &L5::Value)}; }
};
struct L4 {
  static constexpr std::string_view kTypeName = "bench.L4";
  std::string Pad = "p";
  L5 E;
  static constexpr auto Fields() { return std::tuple{base::Field("Pad", &L4::Pad), base::Field("E", &L4::E)}; }
};
struct L3 {
  static constexpr std::string_view kTypeName = "bench.L3";
  std::string Pad = "p";
  // Three default L4 elements, so index 1 exists both for at(1) in the hand-written chain and for
  // D[1] in the path. With fewer than two elements, at() would throw.
  std::vector<L4> D = std::vector<L4>(3);
  static constexpr auto Fields() { return std::tuple{base::Field("Pad", &L3::Pad), base::Field("D", &L3::D)}; }
};
struct L2 {
  static constexpr std::string_view kTypeName = "bench.L2";
  std::string Pad = "p";
  L3 C;
  static constexpr auto Fields() { return std::tuple{base::Field("Pad", &L2::Pad), base::Field("C", &L2::C)}; }
};
struct L1 {
  static constexpr std::string_view kTypeName = "bench.L1";
  std::string Pad = "p";
  L2 B;
  static constexpr auto Fields() { return std::tuple{base::Field("Pad", &L1::Pad), base::Field("B", &L1::B)}; }
};

// Shared root of all three path benchmarks. It is default-constructed, so every path read yields
// L5's default of 42.
L1 g_root;

void BM_PathHandWritten(benchmark::State& state) {
  for (auto _ : state) {
    // The root is opaque to the compiler on every round, so the chain of reads is
    // done each time instead of hoisted out of the loop.
    L1* root = &g_root;
    benchmark::DoNotOptimize(root);
    // at() checks the index, like the path's [1] step. It reads the same element the path text
    // names.
    std::int64_t v = root->B.C.D.at(1).E.Value;
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PathHandWritten);

void BM_PathGetValueText(benchmark::State& state) {
  for (auto _ : state) {
    // The path arrives as text on every iteration, so whatever GetValue does to turn it into steps
    // is inside the timed loop. The parsed variant below moves that out.
    auto r = utils::GetValue(&g_root, "B.C.D[1].E.Value");
    benchmark::DoNotOptimize(r.value.Int());
  }
}
BENCHMARK(BM_PathGetValueText);

void BM_PathGetValueParsed(benchmark::State& state) {
  // The path object is built once, before the timed loop, so the iterations time only the walk
  // over g_root.
  utils::ObjectPathPtr path = *utils::NewObjectPath("B.C.D[1].E.Value");
  for (auto _ : state) {
    auto r = utils::GetValue(&g_root, path);
    benchmark::DoNotOptimize(r.value.Int());
  }
}
BENCHMARK(BM_PathGetValueParsed);

// Twenty fields, seven of them empty, zero or false (S1, S4, I1, I4, B1, B3, F1). Under the
// omit-empty filter, 13 entries remain in the map.
struct Wide {
  static constexpr std::string_view kTypeName = "bench.Wide";
  std::string S0 = "a", S1 = "", S2 = "c", S3 = "d", S4 = "";
  std::int64_t I0 = 1, I1 = 0, I2 = 3, I3 = 4, I4 = 0;
  bool B0 = true, B1 = false, B2 = true, B3 = false, B4 = true;
  double F0 = 1.5, F1 = 0, F2 = 2.5;
  std::vector<std::string> V0{"x"};
  std::map<std::string, int> M0{{"k", 1}};
  static constexpr auto Fields() {
    return std::tuple{base::Field("S0", &Wide::S0), base::Field("S1", &Wide::S1), base::Field("S2", &Wide::S2),
                      base::Field("S3", &Wide::S3), base::Field("S4", &Wide::S4), base::Field("I0", &Wide::I0),
                      base::Field("I1", &Wide::I1), base::Field("I2", &Wide::I2), base::Field("I3", &Wide::I3),
                      base::Field("I4", &Wide::I4), base::Field("B0", &Wide::B0), base::Field("B1", &Wide::B1),
                      base::Field("B2", &Wide::B2), base::Field("B3", &Wide::B3), base::Field("B4", &Wide::B4),
                      base::Field("F0", &Wide::F0), base::Field("F1", &Wide::F1), base::Field("F2", &Wide::F2),
                      base::Field("V0", &Wide::V0), base::Field("M0", &Wide::M0)};
  }
};

void BM_StructToMap20(benchmark::State& state) {
  Wide w;
  for (auto _ : state) {
    // FilterOmitEmptyStrict drops the seven empty or zero fields, as the hand-written twin below
    // does by its checks, so both sides build a 13-entry map.
    auto r = utils::StructToMapFunc(&w, utils::FilterOmitEmptyStrict);
    benchmark::DoNotOptimize(r.map);
  }
}
BENCHMARK(BM_StructToMap20);

// The same map built by hand: each field read, filtered as FilterOmitEmptyStrict
// does, and stored under its name.
void BM_StructToMap20HandWritten(benchmark::State& state) {
  Wide w;
  // Makes w opaque, so the compiler cannot treat its fields as constants and fold the emptiness
  // checks away.
  benchmark::DoNotOptimize(&w);
  for (auto _ : state) {
    std::map<std::string, utils::Value> m;
    // Stores a string_view into w's own string rather than a copy. w outlives m, which is rebuilt
    // each iteration.
    auto text = [&](const char* n, const std::string& v) { if (!v.empty()) m.emplace(n, std::string_view(v)); };
    // v != 0 covers ints, doubles and bools alike: false compares equal to 0, so B1 and B3 are
    // dropped, as are I1, I4 and F1.
    auto num = [&](const char* n, auto v) { if (v != 0) m.emplace(n, utils::Value::Hold(v)); };
    text("S0", w.S0), text("S1", w.S1), text("S2", w.S2), text("S3", w.S3), text("S4", w.S4);
    num("I0", w.I0), num("I1", w.I1), num("I2", w.I2), num("I3", w.I3), num("I4", w.I4);
    num("B0", w.B0), num("B1", w.B1), num("B2", w.B2), num("B3", w.B3), num("B4", w.B4);
    num("F0", w.F0), num("F1", w.F1), num("F2", w.F2);
    if (!w.V0.empty()) m.emplace("V0", w.V0);
    if (!w.M0.empty()) m.emplace("M0", w.M0);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_StructToMap20HandWritten);

// ---- JSON ------------------------------------------------------------------------

struct Item {
  static constexpr std::string_view kTypeName = "bench.Item";
  std::string id, name, description;
  std::int64_t size = 0;
  double ratio = 0;
  bool cached = false;
  std::vector<std::string> tags;
  static constexpr auto Fields() {
    // The json names equal the member names that the nlohmann macro below serialises. Both
    // libraries therefore read and write the same keys, and nlohmann can decode the text produced
    // by base::json.
    return std::tuple{base::Field("ID", &Item::id, {.json = "id"}), base::Field("Name", &Item::name, {.json = "name"}),
                      base::Field("Description", &Item::description, {.json = "description"}),
                      base::Field("Size", &Item::size, {.json = "size"}),
                      base::Field("Ratio", &Item::ratio, {.json = "ratio"}),
                      base::Field("Cached", &Item::cached, {.json = "cached"}),
                      base::Field("Tags", &Item::tags, {.json = "tags"})};
  }
};
// Generates nlohmann's to_json/from_json for Item from the listed members, using their names as
// keys.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Item, id, name, description, size, ratio, cached, tags)

std::vector<Item> MakeItems() {
  std::vector<Item> items;
  std::size_t bytes = 0;
  // Adds records until the summed size of their single encodings, plus one byte each for a
  // separator, reaches 1u << 20 = 1048576 bytes. The full array's encoding in Text() is therefore
  // about 1 MiB.
  for (int i = 0; bytes < (1u << 20); ++i) {
    Item it;
    it.id = "item-" + std::to_string(i);
    it.name = "file " + std::to_string(i) + ".iso";
    it.description = "an uploaded image, number " + std::to_string(i) + ", with some words to read";
    // 1000003 * i grows to multi-digit int64 values, and i / 7.0 gives fractions such as 1/7 =
    // 0.142857…, so neither numeric field encodes as a short round number.
    it.size = 1000003LL * i;
    it.ratio = i / 7.0;
    it.cached = i % 2 == 0;
    it.tags = {"a", "bb", "ccc"};
    bytes += base::json::Marshal(it).size() + 1;
    items.push_back(std::move(it));
  }
  return items;
}

// Function-local statics are built on the first call only. Every later benchmark and main reuse
// the same records and text.
const std::vector<Item>& Items() {
  static const std::vector<Item> items = MakeItems();
  return items;
}
// The whole record array encoded by base::json. It is the input of every decode and parse
// benchmark and the byte count for their throughput.
const std::string& Text() {
  static const std::string text = base::json::Marshal(Items());
  return text;
}

void BM_JSONEncodeOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(base::json::Marshal(Items()));
  // Each of the six JSON benchmarks reports Text().size() bytes per iteration, so their
  // throughputs are stated over the same document size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_JSONEncodeOurs)->Unit(benchmark::kMillisecond);

void BM_JSONEncodeNlohmann(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json(Items()).dump());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_JSONEncodeNlohmann)->Unit(benchmark::kMillisecond);

void BM_JSONDecodeOurs(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<Item> out;
    base::Error err = base::json::Unmarshal(Text(), out);
    benchmark::DoNotOptimize(out.data());
    // A decode error marks the benchmark as failed, so no timing for a broken decode enters the
    // ratios.
    if (err) state.SkipWithError(err.message().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_JSONDecodeOurs)->Unit(benchmark::kMillisecond);

void BM_JSONDecodeNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    // nlohmann takes two stages, parse to a dynamic value then get<> into records. Both stages are
    // timed, against the single Unmarshal call above.
    auto out = nlohmann::json::parse(Text()).get<std::vector<Item>>();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_JSONDecodeNlohmann)->Unit(benchmark::kMillisecond);

void BM_JSONParseDynamicOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(base::json::Parse(Text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_JSONParseDynamicOurs)->Unit(benchmark::kMillisecond);

void BM_JSONParseDynamicNlohmann(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(Text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Text().size()));
}
BENCHMARK(BM_JSONParseDynamicNlohmann)->Unit(benchmark::kMillisecond);

// Keeps each run's CPU time in nanoseconds, keyed by benchmark name, for the ratios main prints.
// It still forwards every run to the normal console output.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // GetAdjustedCPUTime is in the run's own time unit. Millisecond benchmarks are scaled by
      // 1e6, so 2.5 ms is stored as 2.5e6 ns; the others are stored as reported, in the library's
      // default of nanoseconds.
      ns[r.benchmark_name()] = r.GetAdjustedCPUTime() * (r.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Consumes the library's own flags such as --benchmark_filter. A benchmark filtered out never
  // reaches ns, and ratio skips any pair involving it.
  benchmark::Initialize(&argc, argv);
  Collector c;
  benchmark::RunSpecifiedBenchmarks(&c);
  auto ratio = [&](const char* what, const char* a, const char* b, double goal) {
    // Prints nothing when either side did not run or the denominator is zero, which avoids a
    // division by zero.
    if (!c.ns.count(a) || !c.ns.count(b) || c.ns[b] == 0) return;
    double r = c.ns[a] / c.ns[b];
    // A goal of 0 or less means the figure is only reported, without a met/missed verdict. The
    // StructToMap comparison uses this.
    if (goal <= 0) {
      std::printf("%-44s %8.2fx\n", what, r);
    } else {
      std::printf("%-44s %8.2fx  (goal <= %.1fx: %s)\n", what, r, goal, r <= goal ? "met" : "missed");
    }
  };
  std::printf("\ndocument: %zu bytes, %zu records\n", Text().size(), Items().size());
  ratio("path, text parsed each call / hand-written", "BM_PathGetValueText", "BM_PathHandWritten", 10);
  ratio("path, parsed once / hand-written", "BM_PathGetValueParsed", "BM_PathHandWritten", 10);
  ratio("20-field map, StructToMapFunc / hand-written", "BM_StructToMap20", "BM_StructToMap20HandWritten", 0);
  ratio("JSON encode, ours / nlohmann", "BM_JSONEncodeOurs", "BM_JSONEncodeNlohmann", 1.5);
  ratio("JSON decode into records, ours / nlohmann", "BM_JSONDecodeOurs", "BM_JSONDecodeNlohmann", 1.5);
  ratio("JSON parse to dynamic, ours / nlohmann", "BM_JSONParseDynamicOurs", "BM_JSONParseDynamicNlohmann", 1.5);
  return 0;
}

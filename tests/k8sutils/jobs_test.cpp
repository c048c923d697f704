// Job helpers that need no server: status, attempt numbers, back-off, ordering.
#include "k8sutils/jobs.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace k8sutils {
namespace {

using base::Dynamic;
using namespace std::chrono_literals;

// Fixed base instant for every job here; RetryDecisions also pins its fake clock to it, so a job
// created at kT0 minus an age is exactly that age old.
const base::SystemTime kT0 = base::SystemTime(std::chrono::seconds(1'700'000'000));

// Builds a bare Job. With no creation time there is no creationTimestamp, an empty retry leaves
// out the annotations, and a non-null status is parsed as JSON text. The uid follows the name, so
// jobs with different names are distinct objects.
Unstructured Job(const std::string& name, std::optional<base::SystemTime> created, const std::string& retry = "",
                 const char* status = nullptr) {
  Dynamic j = {{"apiVersion", "batch/v1"}, {"kind", "Job"}, {"metadata", {{"name", name}, {"uid", "uid-" + name}}}};
  if (created) j["metadata"]["creationTimestamp"] = FormatTime(*created);
  if (!retry.empty()) j["metadata"]["annotations"] = {{"retryCount", retry}};
  if (status) j["status"] = Dynamic::parse(status);
  return Unstructured(j);
}

constexpr const char* kFailed = R"({"conditions":[{"type":"Failed","status":"True"}]})";
constexpr const char* kComplete = R"({"conditions":[{"type":"Complete","status":"True"}]})";

TEST(Jobs, BuiltJobShape) {
  // The last argument is an empty array, and the spec is expected to carry no volumes key. The
  // labels given land on the Job's metadata but not on the pod template.
  Unstructured job = CreateJob("valid-neutron-main-x", {{"action", "validate"}},
                               Dynamic::array({{{"name", "validator"}, {"image", "img"}}}), Dynamic::array());
  const Dynamic& o = job.Object();
  EXPECT_EQ(o["apiVersion"], "batch/v1");
  EXPECT_EQ(o["kind"], "Job");
  EXPECT_EQ(o["metadata"]["labels"]["action"], "validate");
  EXPECT_EQ(o["spec"]["parallelism"], 1);
  EXPECT_EQ(o["spec"]["completions"], 1);
  // backoffLimit 0 together with restartPolicy Never means the cluster itself never reruns a
  // failed pod.
  EXPECT_EQ(o["spec"]["backoffLimit"], 0);
  EXPECT_FALSE(o["spec"].contains("activeDeadlineSeconds"));
  const Dynamic& tmpl = o["spec"]["template"];
  EXPECT_EQ(tmpl["metadata"]["name"], "valid-neutron-main-x");
  EXPECT_FALSE(tmpl["metadata"].contains("labels"));
  EXPECT_EQ(tmpl["spec"]["restartPolicy"], "Never");
  EXPECT_EQ(tmpl["spec"]["tolerations"], Dynamic::parse(R"([{"operator":"Exists","effect":"NoSchedule"}])"));
  EXPECT_FALSE(tmpl["spec"].contains("volumes"));
  EXPECT_EQ(tmpl["spec"]["containers"][0]["name"], "validator");
}

TEST(Jobs, StatusFromFirstQualifyingCondition) {
  struct Case { const char* status; const char* want; };
  // The first true Complete or Failed condition decides. A Complete with status False is skipped,
  // so the Failed after it wins, while a true Complete ahead of a true Failed gives Succeeded.
  // Conditions that are not a list, and entries that are not objects such as 7, are ignored.
  for (const Case& c : {
           Case{nullptr, "Pending"},
           Case{R"({"conditions":[]})", "Pending"},
           Case{R"({"conditions":[{"type":"Complete","status":"False"},{"type":"Failed","status":"True"}]})", "Failed"},
           Case{R"({"conditions":[{"type":"Complete","status":"True"},{"type":"Failed","status":"True"}]})", "Succeeded"},
           Case{R"({"conditions":"garbage"})", "Pending"},
           Case{R"({"conditions":[7,{"type":"Failed","status":"True"}]})", "Failed"},
       }) {
    EXPECT_EQ(GetJobStatus(Job("j", kT0, "", c.status)), c.want) << (c.status ? c.status : "none");
  }
}

TEST(Jobs, RetryCountReading) {
  struct Case { const char* text; std::int64_t want; };
  // Only plain decimal integers count. A leading plus is accepted, while letters, fractions and
  // negatives read as 0. A value past the int64 range saturates at its maximum instead of failing.
  for (const Case& c : {Case{"", 0}, Case{"3", 3}, Case{"x1", 0}, Case{"1.5", 0}, Case{"-4", 0}, Case{"+2", 2},
                        Case{"99999999999999999999999", std::numeric_limits<std::int64_t>::max()}}) {
    Unstructured j = Job("j", kT0, c.text);
    EXPECT_EQ(GetJobRetries(&j).value(), c.want) << c.text;
  }
  auto nil = GetJobRetries(nullptr);
  ASSERT_FALSE(nil.has_value());
  EXPECT_EQ(nil.error().message(), "cannot read retry count from a nil *v1.Job");
}

TEST(Jobs, BackOffDelays) {
  struct Case { std::int64_t n; std::chrono::milliseconds want; };
  // For n of at least 1 the expected delays fit n² − n + √n seconds. For example, n = 2 gives 4 −
  // 2 + 1.414 = 3.414 s and n = 4 gives 16 − 4 + 2 = 14 s. Attempt 0 gives minus one second, which
  // puts the first retry in the past.
  for (const Case& c : {Case{0, -1000ms}, Case{1, 1000ms}, Case{2, 3414ms}, Case{3, 7732ms}, Case{4, 14000ms},
                        Case{5, 22236ms}, Case{10, 93162ms}}) {
    EXPECT_EQ(RetryDelay(c.n), c.want) << c.n;
  }
  // Extreme attempt numbers saturate instead of overflowing.
  for (std::int64_t n : {std::int64_t{1} << 32, std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(RetryDelay(n), std::chrono::duration_cast<std::chrono::milliseconds>(kMaxRetryDelay)) << n;
  }
  Unstructured j = Job("j", kT0);
  // The next retry is the creation time plus that attempt's delay, so attempt 0 lands one second
  // before creation.
  EXPECT_EQ(CalculateNextRetry(&j, 2).value(), kT0 + 3414ms);
  EXPECT_EQ(CalculateNextRetry(&j, 0).value(), kT0 - 1s);
  EXPECT_EQ(CalculateNextRetry(&j, -1).error().message(), "invalid job attempt number: -1");
  EXPECT_EQ(CalculateNextRetry(nullptr, 1).error().message(), "cannot calculate next retry interval from a nil *v1.Job");
}

TEST(Jobs, RetryDecisions) {
  auto clock = std::make_shared<base::FakeClock>(kT0);
  base::ClockOverride guard(clock);
  struct Case {
    const char* name;
    const char* status;
    std::string retry;
    std::chrono::milliseconds age;
    bool force;
    bool want_retry;
    std::int64_t want_attempt;
  };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  for (const Case& c : {
           // Retry count 2 needs 3414 ms, so 3000 ms is too soon and 3500 ms is enough; count 1
           // needs 1000 ms. A missing or negative count reads as 0, whose delay is negative, so
           // the job retries at once as attempt 1. A retry returns the next attempt, otherwise the
           // current one. A forced Succeeded job keeps its count, a Pending job is never retried,
           // and the int64 maximum stays put instead of wrapping.
           Case{"first failure retried at once", kFailed, "", 0ms, false, true, 1},
           Case{"back-off not yet over", kFailed, "2", 3000ms, false, false, 2},
           Case{"back-off over", kFailed, "2", 3500ms, false, true, 3},
           Case{"retryCount 1 after 2s", kFailed, "1", 2000ms, false, true, 2},
           Case{"succeeded never", kComplete, "0", 100000ms, false, false, 0},
           Case{"succeeded forced keeps attempt", kComplete, "4", 0ms, true, true, 4},
           Case{"pending not even forced", nullptr, "1", 100000ms, true, false, 1},
           Case{"negative count retried as the first", kFailed, "-7", 0ms, false, true, 1},
           Case{"huge count does not wrap", kFailed, std::to_string(max), 25h, false, true, max},
       }) {
    SCOPED_TRACE(c.name);
    Unstructured j = Job("j", kT0 - c.age, c.retry, c.status);
    auto [retry, attempt] = RetryJob(&j, c.force);
    EXPECT_EQ(retry, c.want_retry);
    EXPECT_EQ(attempt, c.want_attempt);
  }
  // A null job is neither retried nor numbered, even when forced.
  EXPECT_EQ(RetryJob(nullptr, true), std::make_pair(false, std::int64_t{0}));
}

TEST(Jobs, Ordering) {
  Unstructured a = Job("a", kT0), b = Job("b", kT0 + 5s);
  Unstructured deleting = Job("d", kT0 + 10s);
  // deleting2 is a copy with another uid, so the two are distinct jobs that are both being
  // deleted.
  deleting.Object()["metadata"]["deletionTimestamp"] = FormatTime(kT0 + 11s);
  Unstructured deleting2 = deleting;
  deleting2.Object()["metadata"]["uid"] = "other";
  Unstructured no_time = Job("n", std::nullopt), no_time2 = Job("m", std::nullopt);
  Unstructured same_a = Job("s1", kT0), same_b = Job("s2", kT0);
  // Same creation time, so the resource version decides as a number: 1000 beats 900, although the
  // text 900 sorts after 1000.
  same_a.SetResourceVersion("1000");
  same_b.SetResourceVersion("900");

  using P = std::pair<const Unstructured*, const Unstructured*>;
  struct Case { const char* name; const Unstructured* x; const Unstructured* y; P want; };
  for (const Case& c : {
           // Read as (kept, dropped). A missing or identical job drops nothing. A deleting job, or
           // one without a creation time, loses to the other. When both are deleting, or both lack
           // a time, neither is chosen.
           Case{"absent a", nullptr, &b, {&b, nullptr}},
           Case{"absent b", &a, nullptr, {&a, nullptr}},
           Case{"itself", &a, &a, {&a, nullptr}},
           Case{"both deleting", &deleting, &deleting2, {nullptr, nullptr}},
           Case{"a deleting", &deleting, &a, {&a, &deleting}},
           Case{"b deleting", &a, &deleting, {&a, &deleting}},
           Case{"no times", &no_time, &no_time2, {nullptr, nullptr}},
           Case{"a without time", &no_time, &a, {&a, &no_time}},
           Case{"later wins", &a, &b, {&b, &a}},
           Case{"later wins either way", &b, &a, {&b, &a}},
           Case{"same time: numeric version", &same_b, &same_a, {&same_a, &same_b}},
       }) {
    EXPECT_EQ(OrderJobs(c.x, c.y), c.want) << c.name;
  }
}

TEST(Jobs, TimeText) {
  EXPECT_EQ(FormatTime(kT0), "2023-11-14T22:13:20Z");
  EXPECT_EQ(ParseTime("2023-11-14T22:13:20Z"), kT0);
  // Parsing accepts numeric offsets and fractional seconds; it rejects a space in place of T,
  // month 13 and a missing zone.
  EXPECT_EQ(ParseTime("2023-11-14T23:13:20+01:00"), kT0);
  EXPECT_EQ(ParseTime("2023-11-14T22:13:20.5Z"), kT0 + 500ms);
  for (const char* bad : {"", "yesterday", "2023-11-14 22:13:20Z", "2023-13-14T22:13:20Z", "2023-11-14T22:13:20"}) {
    EXPECT_FALSE(ParseTime(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace k8sutils

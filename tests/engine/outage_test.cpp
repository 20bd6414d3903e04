// Which failures rest a source, how a marker is aged and which markers count.
#include "engine/outage.h"

#include <gtest/gtest.h>

#include "core/cache_file.h"
#include "support/scratch_folder.h"

namespace quorvane::engine {
namespace {

// Unreachable hosts, timeouts, rate limits, blocks and statuses 500 to 599 count. Certificate,
// connection-limit, authorisation, shape and offline failures do not, nor do other statuses, as
// the 499 and 404 rows show.
TEST(Outage, WorthyFailures) {
  struct Case {
    core::FailureKind failure;
    bool worthy;
  };
  const Case cases[] = {
      {core::FailureKind::unreachable("connection refused"), true},
      {core::FailureKind::certificate("unknown issuer"), false},
      {core::FailureKind::timeout(), true},
      {core::FailureKind::connect_limit(3), false},
      {core::FailureKind::rate_limited(), true},
      {core::FailureKind::unauthorized(401), false},
      {core::FailureKind::status(500), true},
      {core::FailureKind::status(503), true},
      {core::FailureKind::status(599), true},
      {core::FailureKind::status(499), false},
      {core::FailureKind::status(404), false},
      {core::FailureKind::blocked(), true},
      {core::FailureKind::shape("no results array"), false},
      {core::FailureKind::offline(), false},
  };
  for (const auto& c : cases) {
    // Each row is labelled by its failure's diagnostic text.
    SCOPED_TRACE(c.failure.diagnostic());
    EXPECT_EQ(is_outage_worthy(c.failure), c.worthy);
  }
}

// outage_age applies no limit of its own: 599 and 600 come back unchanged.
TEST(Outage, MarkerAge) {
  const std::int64_t now = 1'800'000'000;
  struct Case {
    const char* what;
    std::uint64_t stored;
    std::int64_t now;
    std::optional<std::uint64_t> age;
  };
  const Case cases[] = {
      {"just written", now, now, 0},
      {"two minutes ago", now - 120, now, 120},
      {"599 s ago", now - 599, now, 599},
      {"600 s ago", now - 600, now, 600},
      // A clock stepped back must not rest a source for good: a future marker has expired.
      {"one second in the future", now + 1, now, std::nullopt},
      {"an hour in the future", now + 3600, now, std::nullopt},
      {"stored at 0, clock before the epoch", 0, -10, 0},
      {"clock before the epoch", 5, -10, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A negative clock acts as 0: stored 0 gives age 0, while stored 5 is in the future and gives
    // none.
    EXPECT_EQ(outage_age(c.stored, c.now), c.age);
  }
}

// Only the stored time and a null value decide whether a marker counts: a missing or foreign
// version still counts, but a list value, a missing stored time, text that is not JSON or a future
// time do not.
TEST(Outage, WhichMarkersCount) {
  testing::ScratchFolder cache;
  // 1799999880 is 120 s before this, giving the ages of 120 below.
  const std::int64_t now = 1'800'000'000;
  const auto marker = [&](std::string_view id) { return core::cache_path(cache.path(), core::CacheKind::Outages, id); };
  struct Case {
    const char* id;
    const char* text;
    std::optional<std::uint64_t> age;
  };
  const Case cases[] = {
      {"current", R"({"stored":1799999880,"version":"0.8.0","value":null})", 120},
      {"foreign-version", R"({"stored":1799999880,"version":"0.1.0","value":null})", 120},
      {"no-version", R"({"stored":1799999880,"value":null})", 120},
      {"empty-list", R"({"stored":1799999880,"version":"0.8.0","value":[]})", std::nullopt},
      {"no-stored", R"({"version":"0.8.0","value":null})", std::nullopt},
      {"not-json", "rest", std::nullopt},
      {"future", R"({"stored":1800003600,"version":"0.8.0","value":null})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The raw text is written straight to the marker's cache path, so each row tests the reader
    // alone.
    testing::write_test_file(marker(c.id), c.text);
    EXPECT_EQ(check_outage_marker(cache.path(), c.id, now), c.age);
  }
  // No file means no marker.
  EXPECT_EQ(check_outage_marker(cache.path(), "missing", now), std::nullopt);

  core::write_outage_marker(cache.path(), "written", now - 30);
  // A marker written 30 s before now reads back as 30.
  EXPECT_EQ(check_outage_marker(cache.path(), "written", now), 30u);
  remove_outage_marker(cache.path(), "written");
  // Removal deletes the file at the marker's cache path.
  EXPECT_FALSE(std::filesystem::exists(marker("written")));
  remove_outage_marker(cache.path(), "written");  // already gone: nothing happens
}

}  // namespace
}  // namespace quorvane::engine

// Query cache names, which rows use the cache, and how the age and version of an entry decide.
// The failure kinds first: their Status must not meet the result alias of the same name.
#include "engine/query_cache.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "core/cache_file.h"
#include "core/failure.h"
#include "core/run_context.h"
#include "support/scratch_folder.h"

namespace quorvane::engine {
namespace {

// Names are the source id, a hyphen and 16 characters. Case, surrounding space and runs of any
// white space, Unicode spaces included, do not change the name, but the per-source limit does.
TEST(QueryCacheName, KeyRules) {
  const std::string zenodo = "zenodo-8cbfe7aca95bb6b9";
  struct Case {
    const char* query;
    std::uint64_t per_source;
    bool same_file;
  };
  // Each true row must produce exactly the zenodo name, so all these spellings share one cache
  // file.
  const Case cases[] = {
      {"Ocean  Heat", 10, true},     {"ocean heat", 10, true},
      {"OCEAN HEAT", 10, true},      {"  ocean heat  ", 10, true},
      {"ocean\theat\n", 10, true},   {"ocean\u00a0heat", 10, true},  // no-break space is white space
      {"ocean\u3000heat", 10, true},                                 // so is the ideographic space
      {"Ocean  Heat", 11, false},                                    // another limit is another question
      {"oceanheat", 10, false},                                      // joining words is not white space
      {"ocean_heat", 10, false},     {"ocean heat content", 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto name = query_cache_name("zenodo", c.query, c.per_source);
    EXPECT_EQ(name == zenodo, c.same_file) << name;
    EXPECT_EQ(name.size(), std::string("zenodo-").size() + 16);
  }
  // Dropping "figshare-" (9 characters) and "zenodo-" (7) leaves the two 16-character tails, so
  // the source id is part of what is hashed, not only the prefix.
  EXPECT_NE(query_cache_name("figshare", "ocean heat", 10).substr(9), zenodo.substr(7));
}

TEST(QueryCacheName, NormalisedQuery) {
  struct Case {
    const char* query;
    const char* normalised;
  };
  // Normalising lowers with Unicode rules, trims, and collapses runs of white space to one space.
  // Empty and all-space queries both become empty.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"Ocean  Heat", "ocean heat"},
      {"\u00c9T\u00c9 Gr\u00fcn", "\u00e9t\u00e9 gr\u00fcn"},
      // Full mapping: the dotted capital I becomes two characters, a final capital sigma the final form.
      {"\u0130stanbul", "i\u0307stanbul"},
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},
      {"a\u2003\u2003b", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(normalize_cache_query(c.query), c.normalised);
  }
}

TEST(QueryCacheName, FnvReferenceValues) {
  // With no bytes to mix in, the empty string yields the hash's starting value; the other two rows
  // pin the per-byte steps.
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

TEST(QueryCache, WhichRowsUseIt) {
  // Unary + turns these capture-free lambdas into plain function pointers, which the Live and
  // Listed kinds take.
  const auto live = [](core::SourceContext const&, std::string_view, std::uint64_t) -> sources::SourceAnswer {
    return std::vector<core::Dataset>{};
  };
  const auto list = [](core::SourceContext const&) -> sources::SourceAnswer { return std::vector<core::Dataset>{}; };
  struct Case {
    const char* what;
    sources::SourceKind kind;
    bool cacheable;
    bool uses;
  };
  // Live uses the cache only when the spec is cacheable. Ckan, Dataverse, Nada, Socrata and
  // EbiSearch use it; Listed, Stac and Sdmx do not, even when cacheable.
  const Case cases[] = {
      {"live", sources::kind::Live{+live}, true, true}, {"live, opted out", sources::kind::Live{+live}, false, false},
      {"ckan", sources::kind::Ckan{}, true, true},      {"dataverse", sources::kind::Dataverse{}, true, true},
      {"nada", sources::kind::Nada{}, true, true},      {"socrata", sources::kind::Socrata{}, true, true},
      {"ebi", sources::kind::EbiSearch{}, true, true},  {"listed", sources::kind::Listed{+list}, true, false},
      {"stac", sources::kind::Stac{}, true, false},     {"sdmx", sources::kind::Sdmx{}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Everything but the kind and the cacheable flag is fixed, so only those two can change the
    // answer.
    const sources::SourceSpec spec{.kind = c.kind,
                                   .id = "x",
                                   .name = "X",
                                   .protocol = "",
                                   .docs = "",
                                   .opt_in = std::nullopt,
                                   .notice = std::nullopt,
                                   .key = core::CredentialKey::HfToken,
                                   .need = sources::KeyNeed::NoKey,
                                   .cacheable = c.cacheable,
                                   .category = core::Category::Aggregator};
    EXPECT_EQ(uses_query_cache(spec), c.uses);
  }
  const auto* kaggle = sources::find_source("kaggle");
  // find_source gives null for an unknown id, so kaggle is checked only when it is registered.
  if (kaggle) {
    EXPECT_FALSE(uses_query_cache(*kaggle));
  }
}

// Age 21599 is fresh and 21600 is stale, which sets the boundary. A version other than
// build::version, or none at all, is stale at any age, while an entry from the future is not.
TEST(QueryCache, Staleness) {
  const std::int64_t now = 1'800'000'000;
  struct Case {
    const char* what;
    std::uint64_t stored;
    std::string version;
    std::int64_t now;
    bool stale;
  };
  const std::string current(build::version);
  const Case cases[] = {
      {"21599 s old", now - 21599, current, now, false},
      {"21600 s old", now - 21600, current, now, true},
      {"an hour in the future", now + 3600, current, now, false},
      {"another version, young", now, "0.7.9", now, true},
      {"no version", now, "", now, true},
      {"clock before the epoch, current version", now - 999999, current, -5, false},
      {"clock before the epoch, other version", now, "0.7.9", -5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::Entry entry{c.stored, c.version, std::vector<core::Dataset>{}};
    EXPECT_EQ(entry_is_stale(entry, c.now, query_max_age), c.stale);
  }
}

TEST(QueryCache, ReadsEntriesOfAnyAgeAndRefusesOthers) {
  testing::ScratchFolder cache;
  const std::int64_t now = 1'800'000'000;
  const auto path = [&](std::string_view name) {
    return core::cache_path(cache.path(), core::CacheKind::Queries, name);
  };
  const std::vector<core::Dataset> records = {core::new_dataset("Rivers", "https://example.org/rivers")};

  // A missing file gives no entry.
  EXPECT_FALSE(read_cache_entry(cache.path(), core::CacheKind::Queries, "missing", query_max_age, now));

  core::write_cache_entry(cache.path(), core::CacheKind::Queries, "fresh", now - 10, records);
  auto fresh = read_cache_entry(cache.path(), core::CacheKind::Queries, "fresh", query_max_age, now);
  ASSERT_TRUE(fresh);
  // Ten seconds old and written under this build's version.
  EXPECT_FALSE(fresh->stale);
  ASSERT_EQ(fresh->datasets.size(), 1u);
  EXPECT_EQ(fresh->datasets[0].title, "Rivers");

  testing::write_test_file(
      path("old-version"),
      R"({"stored":1800000000,"version":"0.1.0","value":[{"title":"Rivers","url":"https://example.org/r"}]})");
  // An entry under an old version is still read, with its records, but flagged stale rather than
  // refused.
  auto old = read_cache_entry(cache.path(), core::CacheKind::Queries, "old-version", query_max_age, now);
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->stale);
  EXPECT_EQ(old->datasets.size(), 1u);

  testing::write_test_file(path("null"), R"({"stored":1800000000,"version":"0.8.0","value":null})");
  // A null value and cut-off JSON are both refused, unlike an old version.
  EXPECT_FALSE(read_cache_entry(cache.path(), core::CacheKind::Queries, "null", query_max_age, now));
  testing::write_test_file(path("broken"), R"({"stored":1800000000,"version":"0.8.0","value":[)");
  EXPECT_FALSE(read_cache_entry(cache.path(), core::CacheKind::Queries, "broken", query_max_age, now));
}

}  // namespace
}  // namespace quorvane::engine

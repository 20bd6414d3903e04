/*
 * Tests the PhysioNet catalog source, which reads the published-projects list in one request and
 * keeps one record per latest-version dataset project. item() parses a template project and
 * applies a JSON patch. The tests cover the mapping to a core::Dataset, the choice between the
 * version DOI and the core DOI, which projects are skipped, and the rule that the answer must be a
 * JSON array.
 */
#include "sources/physionet.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// One project of the published-projects list, trimmed to the members that matter plus a few.
const char* const project = R"({
  "slug": "mimic-iv",
  "version": "2.2",
  "title": "MIMIC-IV",
  "abstract": "<p>Retrospectively collected medical data.</p>",
  "core_doi": "10.13026/6mm1-ek67",
  "version_doi": "10.13026/7vcr-e114",
  "is_latest_version": true,
  "publish_date": "2023-01-06",
  "license": {"name": "PhysioNet Credentialed Health Data License 1.5.0", "id": 4},
  "main_storage_size": 7382316417,
  "resource_type": "Database",
  "short_description": "Clinical database"
})";

json item(const json& changes = json::object()) {
  json i = json::parse(project);
  testing::apply_changes(i, changes);
  return i;
}

TEST(PhysionetCatalog, ProjectBecomesRecord) {
  core::Dataset expected;
  expected.title = "MIMIC-IV";
  // The link is built from the slug and version with a trailing slash; the version DOI becomes the
  // doi, and the differing core DOI is kept as an alias.
  expected.url = "https://physionet.org/content/mimic-iv/2.2/";
  expected.description = "Retrospectively collected medical data.";
  expected.doi = "10.13026/7vcr-e114";
  expected.license = "PhysioNet Credentialed Health Data License 1.5.0";
  expected.updated = "2023-01-06";
  expected.size_bytes = 7382316417;
  expected.aliases = {"10.13026/6mm1-ek67"};
  EXPECT_EQ(physionet_item_to_dataset(item()), expected);
  EXPECT_EQ(physionet_request(nullptr).url, "https://physionet.org/api/v1/projects/published/");
  EXPECT_EQ(physionet_request(nullptr).timeout, std::chrono::seconds(90));
}

TEST(PhysionetCatalog, DoiAndAlias) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> doi;
    std::vector<std::string> aliases;
  };
  // DOIs are compared after normalizing, so an upper-case doi.org link equal to the core DOI gives
  // no alias. A null or missing version DOI falls back to the core DOI. A version DOI with no DOI
  // in it leaves doi empty but keeps the core DOI as an alias.
  const Case cases[] = {
      {"equal dois, no alias", {{"version_doi", "https://doi.org/10.13026/6MM1-EK67"}}, "10.13026/6mm1-ek67", {}},
      {"null version doi keeps the core doi", {{"version_doi", json::value_t::null}}, "10.13026/6mm1-ek67", {}},
      {"no version doi member", {{"version_doi", "__erase__"}}, "10.13026/6mm1-ek67", {}},
      {"version doi without a doi", {{"version_doi", "pending"}}, std::nullopt, {"10.13026/6mm1-ek67"}},
      {"no core doi", {{"core_doi", "__erase__"}}, "10.13026/7vcr-e114", {}},
      {"neither", {{"core_doi", "__erase__"}, {"version_doi", "__erase__"}}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json changed = item();
    // The "__erase__" sentinel removes the member instead of setting it, because a null member is
    // a separate case.
    for (const auto& [key, value] : c.changes.items()) {
      if (value == "__erase__") {
        changed.erase(key);
      } else {
        changed[key] = value;
      }
    }
    const auto record = physionet_item_to_dataset(changed);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->doi, c.doi);
    EXPECT_EQ(record->aliases, c.aliases);
  }
}

TEST(PhysionetCatalog, SkippedProjects) {
  struct Case {
    const char* name;
    json changes;
    bool kept;
  };
  // Only the boolean false in is_latest_version drops a project, while text or null keeps it. The
  // resource types Software and Model are dropped only in that exact case. slug, version and title
  // are each required.
  const Case cases[] = {
      {"older version", {{"is_latest_version", false}}, false},
      {"latest as text", {{"is_latest_version", "false"}}, true},
      {"latest missing", {{"is_latest_version", nullptr}}, true},
      {"software", {{"resource_type", "Software"}}, false},
      {"model", {{"resource_type", "Model"}}, false},
      {"software in lower case", {{"resource_type", "software"}}, true},
      {"no slug", {{"slug", nullptr}}, false},
      {"no version", {{"version", nullptr}}, false},
      {"no title", {{"title", nullptr}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(physionet_item_to_dataset(item(c.changes)).has_value(), c.kept);
  }
}

TEST(PhysionetCatalog, AnswerMustBeAList) {
  for (const json& broken : {json::object({{"detail", "Not found."}}), json(nullptr)}) {
    const auto result = read_physionet_catalog(broken);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("expected a list of projects"));
  }
  // An older version, the latest one, and a copy without a slug: only the latest survives, so one
  // dataset is not listed twice.
  const auto twice = read_physionet_catalog(
      json::array({item({{"version", "2.0"}, {"is_latest_version", false}}), item(), item({{"slug", nullptr}})}));
  ASSERT_TRUE(twice.ok());
  ASSERT_EQ(twice->size(), 1u);
  EXPECT_EQ(twice->front().url, "https://physionet.org/content/mimic-iv/2.2/");
}

}  // namespace
}  // namespace quorvane::sources

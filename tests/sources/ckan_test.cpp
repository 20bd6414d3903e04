/*
 * Tests the mapper shared by CKAN portals, each described by a CkanConfig holding the action API
 * base, the dataset page prefix, and a flag that the canada config sets and the uk one does not.
 * package() starts from a UK-style package, extras() builds CKAN's key/value list, and mapped()
 * runs ckan_package_to_dataset and fails the case when no record comes back. The tests cover the
 * request, the field mapping with its precedence rules for DOI, publisher, licence and date,
 * popularity, link checks, and how read_ckan_answer handles the envelope and the per-source limit.
 */
#include "sources/ckan.h"

#include <gtest/gtest.h>

#include <string>

#include "core/failure.h"
#include "support/dataset_print.h"
#include "support/json_patch.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

const CkanConfig uk{"https://ckan.example.gov.uk/api/action", "https://data.example.gov.uk/dataset/", false};
const CkanConfig canada{"https://open.example.ca/data/api/action", "https://open.example.ca/data/en/dataset/", true};

// A package as a UK-style portal gives it; each case changes a few members.
json package(const json& changes = json::object()) {
  json p = {
      {"name", "road-safety-data"},
      {"title", "Road Safety Data"},
      {"notes", "Casualties on public roads."},
      {"url", ""},
      {"license_id", "uk-ogl"},
      {"license_title", "Open Government Licence"},
      {"metadata_modified", "2024-05-01T10:00:00.000000"},
      {"organization", {{"name", "dft"}, {"title", "Department for Transport"}}},
      {"extras", json::array()},
      {"resources", json::array()},
  };
  testing::apply_changes(p, changes);
  return p;
}

// Keys and values are JSON so that a case can give a non-string key.
json extras(std::initializer_list<std::pair<json, json>> pairs) {
  json list = json::array();
  for (const auto& [key, value] : pairs) list.push_back({{"key", key}, {"value", value}});
  return list;
}

core::Dataset mapped(const json& p, const CkanConfig& config = uk) {
  auto dataset = ckan_package_to_dataset(p, config);
  EXPECT_TRUE(dataset.has_value()) << p.dump();
  // An empty Dataset lets the comparison go on after the failed expectation.
  return dataset.value_or(core::Dataset{});
}

TEST(CkanFamily, RequestAsksPackageSearchForDatasets) {
  const auto request = ckan_request(nullptr, uk, "road safety", 7);
  EXPECT_EQ(request.method, core::Method::Get);
  EXPECT_EQ(request.url, "https://ckan.example.gov.uk/api/action/package_search");
  // package_search sits under the action base; fq keeps only datasets, and rows carries the limit
  // as given.
  EXPECT_EQ(request.query, (core::TextPairs{{"q", "road safety"}, {"fq", "dataset_type:dataset"}, {"rows", "7"}}));
  EXPECT_TRUE(request.headers.empty());
  EXPECT_FALSE(request.body.has_value());
  EXPECT_EQ(request.timeout, std::chrono::seconds(15));
}

TEST(CkanFamily, PackageBecomesRecord) {
  // The Markdown notes flatten to one line. Headings, emphasis, table pipes and list dashes go,
  // link text stays without its target, and blank lines become single spaces. A url with a scheme
  // becomes an alias, and total_res_downloads becomes the popularity.
  const json p = package({
      {"notes",
       "## About\n\nThese **files** give [detailed](https://example.org/guide) road data.\n\n"
       "| Year | Rows |\n|---|---|\n| 2020 | 10 |\n\n- first\n- second\n"},
      {"url", "https://www.example.gov.uk/road-safety"},
      {"total_res_downloads", 42},
      {"extras", extras({{"modified", "2024-03-01"}})},
  });
  core::Dataset expected;
  expected.title = "Road Safety Data";
  // The link is the page prefix plus name, not the package url.
  expected.url = "https://data.example.gov.uk/dataset/road-safety-data";
  expected.description = "About These files give detailed road data. Year Rows 2020 10 first second";
  expected.publisher = "Department for Transport";
  expected.license = "Open Government Licence";
  expected.updated = "2024-03-01";
  expected.popularity = 42;
  expected.aliases = {"https://www.example.gov.uk/road-safety"};
  EXPECT_EQ(mapped(p), expected);
}

TEST(CkanFamily, NameStandsInForTitleAndMakesTheLink) {
  // A null or blank title falls back to name, and a url without a scheme is not kept as an alias.
  const core::Dataset d = mapped(package({{"title", nullptr}, {"url", "www.example.org/elsewhere"}}));
  EXPECT_EQ(d.title, "road-safety-data");
  EXPECT_EQ(d.url, "https://data.example.gov.uk/dataset/road-safety-data");
  EXPECT_TRUE(d.aliases.empty());

  EXPECT_EQ(mapped(package({{"title", "  "}})).title, "road-safety-data");
  // Without a non-empty name there is no link, so the package is dropped.
  EXPECT_EQ(ckan_package_to_dataset(package({{"name", nullptr}}), uk), std::nullopt);
  EXPECT_EQ(ckan_package_to_dataset(package({{"name", ""}}), uk), std::nullopt);
}

TEST(CkanFamily, DoiFromExtrasFieldOrFirstIdentifier) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> doi;
  };
  // The order is a DOI extra, then digital_object_identifier, then the first identifier extra that
  // has a value. That identifier counts only when it starts with 10. or is a doi.org link, and a
  // doi.org prefix is stripped. Extra keys match exactly and must be strings; extras that are not
  // an array are ignored, and the record is still made.
  const Case cases[] = {
      {"DOI extra", {{"extras", extras({{"DOI", "10.1234/abc"}})}}, "10.1234/abc"},
      {"field", {{"digital_object_identifier", "https://doi.org/10.5555/xyz"}}, "10.5555/xyz"},
      {"DOI extra before field",
       {{"extras", extras({{"DOI", "10.1111/first"}})}, {"digital_object_identifier", "10.2222/second"}},
       "10.1111/first"},
      {"identifier starting 10.", {{"extras", extras({{"identifier", "10.7777/id"}})}}, "10.7777/id"},
      {"identifier as DOI link",
       {{"extras", extras({{"identifier", "https://doi.org/10.8888/link"}})}},
       "10.8888/link"},
      {"identifier not a DOI", {{"extras", extras({{"identifier", "urn:uuid:1234"}})}}, std::nullopt},
      {"only the first identifier counts",
       {{"extras", extras({{"identifier", "978-3-16-148410-0"}, {"identifier", "10.9999/later"}})}},
       std::nullopt},
      {"first identifier with a value",
       {{"extras", extras({{"identifier", ""}, {"identifier", "10.9999/second"}})}},
       "10.9999/second"},
      {"key compared exactly", {{"extras", extras({{"doi", "10.3333/lower"}})}}, std::nullopt},
      {"key must be a string", {{"extras", extras({{5, "10.3333/number"}})}}, std::nullopt},
      {"extras not an array", {{"extras", {{"DOI", "10.3333/x"}}}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mapped(package(c.changes)).doi, c.doi) << c.name;
}

TEST(CkanFamily, PublisherInOrderWithBilingualTitles) {
  struct Case {
    const char* name;
    json changes;
    const CkanConfig* config;
    std::optional<std::string> publisher;
  };
  const json bilingual_org = {{"title", "Statistics Canada | Statistique Canada"}};
  // publisher_name beats the organisation title, and with no organisation title the Publisher
  // extra and then author are used. On the bilingual config the title is cut at its pipe to the
  // first language, while other portals keep the whole string.
  const Case cases[] = {
      {"publisher_name extra first",
       {{"extras", extras({{"publisher_name", "Office for Roads"}})}},
       &uk,
       "Office for Roads"},
      {"organisation title", json::object(), &uk, "Department for Transport"},
      {"bilingual portal keeps the first language", {{"organization", bilingual_org}}, &canada, "Statistics Canada"},
      {"other portal keeps the whole title",
       {{"organization", bilingual_org}},
       &uk,
       "Statistics Canada | Statistique Canada"},
      {"bilingual portal, one language", {{"organization", {{"title", "Health Canada"}}}}, &canada, "Health Canada"},
      {"Publisher extra without organisation",
       {{"organization", nullptr}, {"extras", extras({{"Publisher", "City Council"}})}},
       &uk,
       "City Council"},
      {"author last", {{"organization", nullptr}, {"author", "J. Smith"}}, &uk, "J. Smith"},
      {"organisation without title", {{"organization", {{"name", "x"}}}, {"author", "J. Smith"}}, &uk, "J. Smith"},
      {"none", {{"organization", nullptr}}, &uk, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mapped(package(c.changes), *c.config).publisher, c.publisher) << c.name;
}

TEST(CkanFamily, LicenceRules) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> license;
  };
  // license_title counts as a name only up to 100 characters, counted as characters, so 50 L plus
  // 50 é passes at 150 bytes. Otherwise the first resource with a license is used, and a
  // license_id of notspecified suppresses both.
  const std::string hundred(100, 'L');
  std::string accented(50, 'L');
  for (int i = 0; i < 50; ++i) accented += "\u00e9";
  const Case cases[] = {
      {"title", json::object(), "Open Government Licence"},
      {"101 characters is a text, not a name", {{"license_title", hundred + "x"}}, std::nullopt},
      {"100 characters", {{"license_title", hundred}}, hundred},
      {"100 characters counted, not bytes", {{"license_title", accented}}, accented},
      {"not specified", {{"license_id", "notspecified"}}, std::nullopt},
      {"from the first resource that has one",
       {{"license_title", nullptr},
        {"resources", json::array({{{"format", "CSV"}}, {{"license", "CC-BY-4.0"}}, {{"license", "Other"}}})}},
       "CC-BY-4.0"},
      {"resource licence not specified either",
       {{"license_title", nullptr}, {"license_id", "notspecified"}, {"resources", json::array({{{"license", "X"}}})}},
       std::nullopt},
      {"none", {{"license_title", nullptr}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mapped(package(c.changes)).license, c.license) << c.name;
}

TEST(CkanFamily, UpdatedFromTheFirstDateThatExists) {
  struct Case {
    const char* name;
    json changes;
    std::optional<std::string> updated;
  };
  // The first date present wins, in the order last_modified, the modified extra, dcat_modified,
  // remote_last_updated, metadata_modified. Times are cut off, and eight digits such as 20230405
  // become 2023-04-05.
  const Case cases[] = {
      {"last_modified first",
       {{"last_modified", "2020-01-02"},
        {"extras", extras({{"modified", "2021-01-01"}})},
        {"remote_last_updated", "2022-01-01"}},
       "2020-01-02"},
      {"modified extra",
       {{"extras", extras({{"dcat_modified", "2019-09-09"}, {"modified", "2021-03-04"}})}},
       "2021-03-04"},
      {"dcat_modified extra", {{"extras", extras({{"dcat_modified", "2019-09-09"}})}}, "2019-09-09"},
      {"remote_last_updated", {{"remote_last_updated", "2018-07-06T00:00:00"}}, "2018-07-06"},
      {"metadata_modified last", json::object(), "2024-05-01"},
      {"eight digits", {{"last_modified", "20230405"}}, "2023-04-05"},
      {"none", {{"metadata_modified", nullptr}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mapped(package(c.changes)).updated, c.updated) << c.name;
}

TEST(CkanFamily, DownloadsAsPopularity) {
  // Digit strings count, a negative count gives no popularity, and the fixture has no downloads at
  // all.
  EXPECT_EQ(mapped(package({{"total_res_downloads", "1200"}})).popularity, 1200u);
  EXPECT_EQ(mapped(package({{"total_res_downloads", -3}})).popularity, std::nullopt);
  EXPECT_EQ(mapped(package()).popularity, std::nullopt);
}

TEST(CkanFamily, BuilderDropsPackagesWithoutAUsableLink) {
  // A name with a space makes an unusable link and a relative page prefix never gives one, so both
  // packages are dropped.
  EXPECT_EQ(ckan_package_to_dataset(package({{"name", "road safety"}}), uk), std::nullopt);
  const CkanConfig relative{"https://x.example/api", "/dataset/", false};
  EXPECT_EQ(ckan_package_to_dataset(package(), relative), std::nullopt);
}

TEST(CkanFamily, AnswerWithoutSuccessIsAShapeFailure) {
  // success must be the boolean true: false, missing, the string "true" or a non-object answer all
  // fail the same way.
  const json answers[] = {
      {{"success", false}, {"error", {{"message", "Search error"}}}},
      {{"result", {{"results", json::array()}}}},
      {{"success", "true"}, {"result", {{"results", json::array()}}}},
      json::array({{{"success", true}}}),
      json("success"),
  };
  for (const auto& answer : answers) {
    const auto result = read_ckan_answer(answer, uk, 10);
    ASSERT_FALSE(result.ok()) << answer.dump();
    EXPECT_EQ(result.error(), core::FailureKind::shape("CKAN did not report success"));
  }
}

TEST(CkanFamily, SuccessWithoutResultsIsAnEmptyAnswer) {
  // Once success is true, a missing result, a missing results or a non-array results all mean no
  // packages.
  for (const json& answer : {json{{"success", true}}, json{{"success", true}, {"result", {{"count", 0}}}},
                             json{{"success", true}, {"result", {{"results", {{"a", 1}}}}}}}) {
    const auto result = read_ckan_answer(answer, uk, 10);
    ASSERT_TRUE(result.ok()) << answer.dump();
    EXPECT_TRUE(result->empty());
  }
}

// Packages 2 and 4 lose their name and are skipped without counting. The limit of 5 is reached at
// package 7, so reading stops before the broken eighth one.
TEST(CkanFamily, StopsAtPerSourceSkippingUnusableItems) {
  json results = json::array();
  for (int i = 1; i <= 10; ++i) {
    json p = package({{"name", "item-" + std::to_string(i)}, {"title", "Item " + std::to_string(i)}});
    if (i == 2 || i == 4) p.erase("name");
    results.push_back(p);
  }
  results[7]["name"] = "broken name";  // after the cut-off: never read
  const auto result = read_ckan_answer({{"success", true}, {"result", {{"results", results}}}}, uk, 5);
  ASSERT_TRUE(result.ok());
  std::vector<std::string> titles;
  for (const auto& d : *result) titles.push_back(d.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Item 1", "Item 3", "Item 5", "Item 6", "Item 7"}));
}

}  // namespace
}  // namespace quorvane::sources

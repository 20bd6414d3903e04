/*
 * These tests cover the ModelScope dataset search source: its one-page request, the turning of
 * `Data` entries into records, the reading of update times given in seconds or milliseconds, the
 * container rules of the answer, and one exchange through the HTTP fixture. Entry cases come from
 * the first entry of `modelscope_datasets.json`, patched through `item`. `modelscope_date` is
 * tested directly and also through the mapping, which accepts the stamp as a number or as digits
 * in text.
 */
#include "sources/modelscope.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/run_context.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/json_patch.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// Copies the first fixture entry and lays `changes` over it, with null standing for a missing
// field.
json item(const json& changes = json::object()) {
  json i = testing::source_fixture("modelscope_datasets.json")["Data"][0];
  testing::apply_changes(i, changes);
  return i;
}

// `PageSize` is the limit clamped to 1..100, so 0 becomes 1 and 250 becomes 100. `PageNumber` is
// always 1, because only one page is asked for.
TEST(ModelscopeRequest, PageSizeIsTheLimitWithinOneAndAHundred) {
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "1"}, {1, "1"}, {10, "10"}, {100, "100"}, {250, "100"}};
  for (const auto& [limit, size] : cases) {
    SCOPED_TRACE(limit);
    const auto request = modelscope_request(nullptr, "coco caption", limit);
    EXPECT_EQ(request.url, "https://modelscope.cn/api/v1/dolphin/datasets");
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.query, (core::TextPairs{{"Query", "coco caption"}, {"PageSize", size}, {"PageNumber", "1"}}));
    EXPECT_TRUE(request.headers.empty());
  }
}

// Both records take the form namespace/name as the title and link path, and the namespace as the
// publisher. The second entry has no description, and its popularity is 0 rather than absent.
TEST(ModelscopeAnswer, EntriesBecomeRecords) {
  const auto result = read_modelscope_answer(testing::source_fixture("modelscope_datasets.json"), 10);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 2u);

  core::Dataset coco;
  coco.title = "modelscope/coco_2014_caption";
  coco.url = "https://modelscope.cn/datasets/modelscope/coco_2014_caption";
  coco.description = "Image captions of the COCO 2014 release, five per image.";
  coco.publisher = "modelscope";
  coco.license = "CC BY 4.0";
  coco.updated = "2023-11-14";
  coco.size_bytes = 13510573713;
  coco.popularity = 48213;
  EXPECT_EQ((*result)[0], coco);

  core::Dataset ocean;
  ocean.title = "damo/ocean_heat_zh";
  ocean.url = "https://modelscope.cn/datasets/damo/ocean_heat_zh";
  ocean.publisher = "damo";
  ocean.license = "Apache License 2.0";
  ocean.updated = "2023-11-14";
  ocean.popularity = 0;
  EXPECT_EQ((*result)[1], ocean);
}

// Stamps up to 100000000000 are read as seconds, and larger ones as milliseconds. So 100000000000
// lands in year 5138, while one more lands in 1973. 253402300799999 ms is the last millisecond of
// 9999-12-31, so anything later, including the largest `uint64`, gives no date. 86399 is the last
// second of the first day.
TEST(ModelscopeAnswer, TimeStampsInSecondsOrMilliseconds) {
  const std::pair<std::uint64_t, std::optional<std::string>> cases[] = {
      {0, "1970-01-01"},
      {86399, "1970-01-01"},
      {1700000000, "2023-11-14"},
      {1700000000000, "2023-11-14"},
      {100000000000, "5138-11-16"},
      {100000000001, "1973-03-03"},
      {253402300799999, "9999-12-31"},
      {253402300800000, std::nullopt},
      {18446744073709551615ull, std::nullopt},
  };
  for (const auto& [stamp, date] : cases) {
    SCOPED_TRACE(stamp);
    EXPECT_EQ(modelscope_date(stamp), date);
  }
  // A stamp given as digits in text is read the same as a number, while a missing stamp leaves
  // `updated` empty without dropping the record.
  const auto text_stamp = modelscope_item_to_dataset(item({{"LastUpdatedTime", "1700000000"}}));
  ASSERT_TRUE(text_stamp);
  EXPECT_EQ(text_stamp->updated, "2023-11-14");
  const auto no_stamp = modelscope_item_to_dataset(item({{"LastUpdatedTime", nullptr}}));
  ASSERT_TRUE(no_stamp);
  EXPECT_EQ(no_stamp->updated, std::nullopt);
}

// An entry is dropped when the namespace is missing, the name is blank, or the name holds a space,
// since none of these gives a usable namespace/name path.
TEST(ModelscopeAnswer, UnusableEntriesAreSkipped) {
  for (const json& changes : {json{{"Namespace", nullptr}}, json{{"Name", " "}}, json{{"Name", "two words"}}}) {
    SCOPED_TRACE(changes.dump());
    EXPECT_EQ(modelscope_item_to_dataset(item(changes)), std::nullopt);
  }
}

// A `Data` member must exist, or the answer fails with a shape error, even when the top level is
// an array of entries. A `Data` that is null, an object (even one holding a `Datasets` array), or
// an empty array reads as empty.
TEST(ModelscopeAnswer, ContainerRules) {
  for (const json& broken :
       {json::object({{"Code", 500}, {"Message", "error"}}), json::array({item()}), json(nullptr)}) {
    SCOPED_TRACE(broken.dump());
    const auto result = read_modelscope_answer(broken, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), core::FailureKind::shape("no Data array"));
  }
  for (const json& data : {json(nullptr), json::object({{"Datasets", json::array({item()})}}), json::array()}) {
    SCOPED_TRACE(data.dump());
    const auto result = read_modelscope_answer({{"Data", data}}, 10);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->empty());
  }
  // The first entry is skipped for lacking a name, and the limit of 1 then keeps one of the two
  // good ones.
  const auto cut = read_modelscope_answer({{"Data", json::array({item({{"Name", nullptr}}), item(), item()})}}, 1);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->size(), 1u);
}

class ModelscopeSearch : public testing::HttpFixture {};

// A Hugging Face token is stored in the credentials, yet the request goes out with no
// Authorization header, so this source sends no credentials.
TEST_F(ModelscopeSearch, AsksOnePageWithoutCredentials) {
  script_route("modelscope.cn",
               json::array({{{"status", 200}, {"json", testing::source_fixture("modelscope_datasets.json")}}}));
  core::Credentials credentials;
  credentials.set(core::CredentialKey::HfToken, {core::Token{"hf_secret"}, core::EnvOrigin{"HF_TOKEN"}});
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_modelscope(context, "coco", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 2u);
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/v1/dolphin/datasets");
  EXPECT_EQ(sent[0]["query"], "Query=coco&PageSize=10&PageNumber=1");
  EXPECT_EQ(header(sent[0], "Authorization"), "<absent>");
}

}  // namespace
}  // namespace quorvane::sources

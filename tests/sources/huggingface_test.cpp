/*
 * Tests the Hugging Face Hub source in four layers. huggingface_query splits the user's text into
 * lower-cased words, and huggingface_request builds the GET for one listing page.
 * huggingface_item_to_dataset and read_huggingface_page turn listing entries into records, and
 * search_huggingface_with pages through the listing over a scripted exchange. A one-word query
 * asks for pages the size of the limit and keeps every usable entry, while a query of several
 * words sends one word as search text, asks for pages of 1000 and keeps only entries holding every
 * word. The last test runs search_huggingface through the HTTP fixture to check the request as it
 * is sent.
 */
#include "sources/huggingface.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/failure.h"
#include "core/run_context.h"
#include "support/dataset_print.h"
#include "support/http_fixture.h"
#include "support/json_patch.h"
#include "support/scripted_exchange.h"

namespace quorvane::sources {
namespace {

using nlohmann::json;

// Builds credentials holding only the Hub token, recorded as coming from the HF_TOKEN environment
// variable; the request tests expect it back as a Bearer header.
core::Credentials with_hf_token(std::string token) {
  core::Credentials credentials;
  credentials.set(core::CredentialKey::HfToken, {core::Token{std::move(token)}, core::EnvOrigin{"HF_TOKEN"}});
  return credentials;
}

// One entry of the Hub's /api/datasets listing with the expanded fields asked for.
const char* const hub_item = R"({
  "_id": "621ffdd236468d709f181d58",
  "id": "nasa/Climate-Data",
  "author": "nasa",
  "description": "\n\t\n\t\t\n\t\tClimate Data\n\t\n\nDaily temperature\r\nand rainfall records. See the full description on the dataset page: https://huggingface.co/datasets/nasa/Climate-Data.",
  "downloads": 4821,
  "lastModified": "2024-03-05T10:11:12.000Z",
  "mainSize": 123456789,
  "tags": ["task_categories:time-series-forecasting", 7, "license:cc-by-4.0", "doi:10.57967/HF/1234", "region:us"]
})";

// Returns a fresh copy of hub_item with `changes` applied, so each case starts from the same full
// entry and differs only where it says.
json item(const json& changes = json::object()) {
  json i = json::parse(hub_item);
  testing::apply_changes(i, changes);
  return i;
}

// `count` usable items named by a prefix and their place.
json usable_items(const std::string& prefix, int count) {
  // Each entry has only an id and a download count and no description or tags, so a query of
  // several words can match it only through its id; the paging tests count every such entry as a
  // record.
  json items = json::array();
  for (int i = 0; i < count; ++i) items.push_back({{"id", prefix + "/" + std::to_string(i)}, {"downloads", i}});
  return items;
}

TEST(HuggingfaceRequest, QueryWordsChooseSearchTextAndPageSize) {
  struct Case {
    const char* query;
    std::uint64_t limit;
    std::uint64_t page_index;
    const char* search;
    const char* page_size;
    const char* skip;
  };
  // One word keeps the limit as page size, so "Climate" with limit 37 on page 2 skips 37 × 2 = 74;
  // several words force pages of 1000, so page 4 skips 4000 whatever the limit. In every row the
  // expected search text is the longest word, and "rain snow" gives the tie to the later word. The
  // em space and tab in the sixth row act as separators, and a query of only blanks sends an empty
  // search with the limit as page size.
  const Case cases[] = {
      {"climate", 10, 0, "climate", "10", "0"},
      {"Climate", 37, 2, "climate", "37", "74"},
      {"Climate Data", 10, 0, "climate", "1000", "0"},
      {"Climate Data", 10, 4, "climate", "1000", "4000"},
      {"rain snow", 10, 1, "snow", "1000", "1000"},
      {"  ocean\u2003 Temperatures\tsea ", 5, 0, "temperatures", "1000", "0"},
      {"\u00c9T\u00c9 Donn\u00e9es", 5, 0, "donn\u00e9es", "1000", "0"},
      {"", 10, 0, "", "10", "0"},
      {" \t ", 3, 0, "", "3", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const HuggingfaceQuery query = huggingface_query(c.query);
    // huggingface_page_size is applied before the request is built, so huggingface_request only
    // multiplies the page size it is given by the page index to get skip.
    const auto request = huggingface_request(nullptr, core::Credentials{}, query.search_text,
                                             huggingface_page_size(query, c.limit), c.page_index);
    EXPECT_EQ(request.url, "https://huggingface.co/api/datasets");
    EXPECT_EQ(request.method, core::Method::Get);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    // Pairs are compared in order, with expand[] repeated once per extra field; skip sits at index
    // 3, which the overflow test relies on.
    EXPECT_EQ(request.query, (core::TextPairs{{"search", c.search},
                                              {"sort", "downloads"},
                                              {"limit", c.page_size},
                                              {"skip", c.skip},
                                              {"expand[]", "author"},
                                              {"expand[]", "description"},
                                              {"expand[]", "downloads"},
                                              {"expand[]", "lastModified"},
                                              {"expand[]", "mainSize"},
                                              {"expand[]", "tags"}}));
    // Empty credentials give no headers at all.
    EXPECT_TRUE(request.headers.empty());
  }
}

TEST(HuggingfaceRequest, WordsAreLowerCasedAndFlagged) {
  // Lower-casing reaches non-ASCII letters: É becomes é in both words.
  EXPECT_EQ(huggingface_query("\u00c9T\u00c9 Donn\u00e9es").words,
            (std::vector<std::string>{"\u00e9t\u00e9", "donn\u00e9es"}));
  EXPECT_FALSE(huggingface_query("Climate").several_words);
  EXPECT_TRUE(huggingface_query("a b").several_words);
  EXPECT_TRUE(huggingface_query("").words.empty());
}

TEST(HuggingfaceRequest, SkipThatWouldOverflowIsTheLargestValue) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // A page size of most / 2 + 1 times page index 2 is most + 2, which wraps in 64 bits; the
  // expected skip at index 3 is the largest uint64 value instead.
  const auto request = huggingface_request(nullptr, core::Credentials{}, "x", most / 2 + 1, 2);
  EXPECT_EQ(request.query[3], (std::pair<std::string, std::string>{"skip", std::to_string(most)}));
}

TEST(HuggingfaceRequest, TokenGoesAsBearerCredentialHeader) {
  const auto request = huggingface_request(nullptr, with_hf_token("hf_secret"), "climate", 10, 0);
  EXPECT_EQ(request.headers, (core::TextPairs{{"Authorization", "Bearer hf_secret"}}));
  // core::is_credential_header must also report the header as carrying a credential.
  EXPECT_TRUE(core::is_credential_header(request, "Authorization"));
  const auto other_key = [] {
    core::Credentials credentials;
    credentials.set(core::CredentialKey::GithubToken, {core::Token{"gh"}, core::EnvOrigin{"GITHUB_TOKEN"}});
    return credentials;
  }();
  // Only the HfToken key is read, so a GitHub token alone leaves the headers empty.
  EXPECT_TRUE(huggingface_request(nullptr, other_key, "climate", 10, 0).headers.empty());
}

TEST(HuggingfaceAnswer, ItemBecomesRecord) {
  core::Dataset expected;
  expected.title = "nasa/Climate-Data";
  expected.url = "https://huggingface.co/datasets/nasa/Climate-Data";
  // Traced from hub_item: the tab-indented "Climate Data" heading line is dropped, the \r\n
  // between the next two lines becomes one space, and everything from "See the full description"
  // onward is cut.
  expected.description = "Daily temperature and rainfall records.";
  expected.publisher = "nasa";
  // The DOI tag's HF/1234 comes back lower-cased, and the number 7 among the tags is passed over.
  expected.doi = "10.57967/hf/1234";
  expected.license = "cc-by-4.0";
  // Only the date part of lastModified is kept.
  expected.updated = "2024-03-05";
  expected.size_bytes = 123456789;
  expected.popularity = 4821;
  EXPECT_EQ(huggingface_item_to_dataset(item()), expected);

  // Null fields and an empty tag list leave every optional field absent, while the record itself
  // still builds from the id.
  const auto bare = huggingface_item_to_dataset(item({{"author", nullptr},
                                                      {"description", nullptr},
                                                      {"lastModified", nullptr},
                                                      {"mainSize", nullptr},
                                                      {"downloads", 0},
                                                      {"tags", json::array()}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->description, std::nullopt);
  EXPECT_EQ(bare->publisher, std::nullopt);
  EXPECT_EQ(bare->doi, std::nullopt);
  EXPECT_EQ(bare->license, std::nullopt);
  EXPECT_EQ(bare->updated, std::nullopt);
  EXPECT_EQ(bare->size_bytes, std::nullopt);
  // A download count of zero stays 0 rather than becoming absent.
  EXPECT_EQ(bare->popularity, 0u);
}

TEST(HuggingfaceAnswer, DescriptionRules) {
  struct Case {
    json description;
    std::optional<std::string> expected;
  };
  // The second row has the marker twice, and the cut happens at the first one. In the third row,
  // the \r\n and \n breaks become single spaces and the tab-indented "key: value" line is dropped.
  // Text that is only an indented line, or a description that is not a string, gives no
  // description.
  const Case cases[] = {
      {"Only a summary.", "Only a summary."},
      {"Before. See the full description on the dataset page: https://x See the full description on the dataset page: "
       "y",
       "Before."},
      {"first\r\nsecond\n\t\tkey: value\nthird", "first second third"},
      {"\t\tonly metadata", std::nullopt},
      {json(42), std::nullopt},
      {json::array({"a"}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description.dump());
    const auto record = huggingface_item_to_dataset(item({{"description", c.description}}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->description, c.expected);
  }
  std::string long_card;
  // One hundred copies of "word " make 500 characters, well past the clipping size.
  for (int i = 0; i < 100; ++i) long_card += "word ";
  const auto clipped = huggingface_item_to_dataset(item({{"description", long_card}}));
  ASSERT_TRUE(clipped && clipped->description);
  // The clipped text may hold at most 320 characters plus the trailing three dots.
  EXPECT_LE(clipped->description->size(), 320u + 3);
  EXPECT_TRUE(clipped->description->ends_with("...")) << *clipped->description;
}

TEST(HuggingfaceAnswer, TagsGiveLicenceAndDoi) {
  struct Case {
    json tags;
    std::optional<std::string> license;
    std::optional<std::string> doi;
  };
  // Only the exact "license:" spelling counts and the first such tag wins. Non-string tags are
  // skipped. The DOI is lower-cased, and it is left out when the tag text does not look like a
  // DOI. Tags that are not a list, or are missing, give neither field.
  const Case cases[] = {
      {json::array({"license:mit"}), "mit", std::nullopt},
      // The tag gives an empty text, which the record builder leaves absent.
      {json::array({"license:"}), std::nullopt, std::nullopt},
      {json::array({"licence:mit", "license:apache-2.0", "license:mit"}), "apache-2.0", std::nullopt},
      {json::array({1, nullptr, "doi:10.1234/ABC"}), std::nullopt, "10.1234/abc"},
      {json::array({"doi:not-a-doi"}), std::nullopt, std::nullopt},
      {"license:mit", std::nullopt, std::nullopt},
      {nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tags.dump());
    json changed = item();
    // A null row stands for an entry with no tags key, so the key is erased rather than set to
    // null.
    if (c.tags.is_null()) {
      changed.erase("tags");
    } else {
      changed["tags"] = c.tags;
    }
    const auto record = huggingface_item_to_dataset(changed);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->license, c.license);
    EXPECT_EQ(record->doi, c.doi);
  }
  // huggingface_tag returns the text after the first tag with the prefix. That is "us" for
  // "region:", and an empty text when the first license tag is bare even though a later one has a
  // value. It returns nothing when no tag has the prefix or the argument is not an object.
  EXPECT_EQ(huggingface_tag(item(), "region:"), "us");
  EXPECT_EQ(huggingface_tag(json{{"tags", {"license:", "license:mit"}}}, "license:"), "");
  EXPECT_EQ(huggingface_tag(item(), "size:"), std::nullopt);
  EXPECT_EQ(huggingface_tag(json::array(), "license:"), std::nullopt);
}

TEST(HuggingfaceAnswer, ItemsWithoutIdOrUsableLinkAreSkipped) {
  // A null id gives no record; neither does a blank one on the next line.
  EXPECT_EQ(huggingface_item_to_dataset(item({{"id", nullptr}})), std::nullopt);
  EXPECT_EQ(huggingface_item_to_dataset(item({{"id", "  "}})), std::nullopt);
  // The id goes into the link unchanged, so one with a space gives a link the record builder refuses.
  EXPECT_EQ(huggingface_item_to_dataset(item({{"id", "nasa/climate data"}})), std::nullopt);
  // A plain string in place of an entry gives no record.
  EXPECT_EQ(huggingface_item_to_dataset(json("nasa/Climate-Data")), std::nullopt);
}

TEST(HuggingfaceAnswer, SeveralWordsMustAllOccurInIdDescriptionOrTags) {
  // Words are lower-cased here, so the matching below ignores case.
  const auto words = huggingface_query("Ocean TEMPERATURE").words;
  EXPECT_TRUE(huggingface_item_matches({{"id", "noaa/ocean-daily"}, {"tags", {"topic:Temperatures"}}}, words));
  EXPECT_TRUE(huggingface_item_matches({{"id", "x/y"}, {"description", "Global OCEAN temperature grids"}}, words));
  // Matching is by substring: "ocean" is found inside "seaoceanic" and "temperature" inside
  // "airtemperature".
  EXPECT_TRUE(huggingface_item_matches({{"id", "x/seaoceanic"}, {"description", "airtemperature"}}, words));
  EXPECT_FALSE(huggingface_item_matches({{"id", "noaa/ocean-daily"}, {"tags", {"topic:salinity"}}}, words));
  // The author field is not searched, so an entry with only an author never matches.
  EXPECT_FALSE(huggingface_item_matches({{"author", "ocean temperature"}}, words));
  // Non-string tags and a numeric description are ignored, so "temperature" is found nowhere here.
  EXPECT_FALSE(huggingface_item_matches({{"id", "ocean"}, {"tags", {7, "x"}}, {"description", 42}}, words));
}

TEST(HuggingfaceAnswer, PageMustBeAList) {
  // An object, null and a plain string all fail with the same shape error.
  for (const json& page : {json::object({{"error", "Invalid"}}), json(nullptr), json("x")}) {
    const auto read = read_huggingface_page(page, huggingface_query("climate"), 10);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), core::FailureKind::shape("expected a list of datasets"));
  }
}

TEST(HuggingfaceAnswer, PageIsCutAtTheMissingCountAndFilteredWithSeveralWords) {
  // Entry 1 loses its id and entry 2 gets an id with a space, so neither makes a record; only
  // entries 4 and 5 mention climate.
  json page = usable_items("org", 6);
  page[1].erase("id");
  page[2]["id"] = "org/bad id";
  page[4]["tags"] = {"climate"};
  page[5]["description"] = "Climate";

  // With one word and limit 2, items counts all six entries on the page, while records stop after
  // the second usable one: org/0, then org/3.
  const auto single = read_huggingface_page(page, huggingface_query("org"), 2);
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single->items, 6u);
  ASSERT_EQ(single->records.size(), 2u);
  EXPECT_EQ(single->records[0].title, "org/0");
  EXPECT_EQ(single->records[1].title, "org/3");

  // With several words each record must hold both "org" and "climate", which leaves org/4 (through
  // a tag) and org/5 (through the description).
  const auto several = read_huggingface_page(page, huggingface_query("ORG climate"), 10);
  ASSERT_TRUE(several.ok());
  ASSERT_EQ(several->records.size(), 2u);
  EXPECT_EQ(several->records[0].title, "org/4");
  EXPECT_EQ(several->records[1].title, "org/5");

  // A limit of zero still reads the page but keeps no record.
  EXPECT_TRUE(read_huggingface_page(page, huggingface_query("org"), 0)->records.empty());
}

TEST(HuggingfacePaging, OneFullPageOfUsableItemsIsEnough) {
  testing::ScriptedExchange net;
  // Ten usable entries fill the limit of 10 on the first page, so no second page is asked for.
  net.then(usable_items("a", 10));
  const auto result = search_huggingface_with(net.exchange(), nullptr, core::Credentials{}, "climate", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 10u);
  EXPECT_EQ(net.sent_values("skip"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(net.sent_values("limit"), (std::vector<std::string>{"10"}));
}

TEST(HuggingfacePaging, FullPagesAreFollowedUpToFive) {
  testing::ScriptedExchange net;
  // Six full pages are scripted, but paging stops after five (skips 0 to 4000) even though no
  // "miss" entry matches and the result stays empty.
  for (int i = 0; i < 6; ++i) net.then(usable_items("miss", 1000));
  const auto result = search_huggingface_with(net.exchange(), nullptr, core::Credentials{}, "Climate Data", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->empty());
  EXPECT_EQ(net.sent_values("skip"), (std::vector<std::string>{"0", "1000", "2000", "3000", "4000"}));
  // Every page sends the same search word.
  EXPECT_EQ(net.sent_values("search"), (std::vector<std::string>(5, "climate")));
}

TEST(HuggingfacePaging, LaterPagesFillWhatIsMissingInOrder) {
  testing::ScriptedExchange net;
  // The first page loses one entry and yields two records. Being full at the page size of 3, it
  // leads to a second page at skip 3, of which only p1/0 is needed. Entries are kept although "x"
  // appears in none of their titles, so a single-word query filters nothing locally.
  json first = usable_items("p0", 3);
  first[1].erase("id");
  net.then(first);
  net.then(usable_items("p1", 3));
  const auto result = search_huggingface_with(net.exchange(), nullptr, core::Credentials{}, "x", 3);
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::string> titles;
  for (const auto& d : *result) titles.push_back(d.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"p0/0", "p0/2", "p1/0"}));
  EXPECT_EQ(net.sent_values("skip"), (std::vector<std::string>{"0", "3"}));
}

TEST(HuggingfacePaging, ShortPageEndsThePaging) {
  testing::ScriptedExchange net;
  // 999 entries are one short of the 1000 page size used for several words, so no second page is
  // asked for; the words "m" and "1" are met by m/1 and then m/10 to m/18, which gives the ten
  // records.
  json page = usable_items("m", 999);
  net.then(page);
  const auto result = search_huggingface_with(net.exchange(), nullptr, core::Credentials{}, "m 1", 10);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(net.sent().size(), 1u);
  EXPECT_EQ(result->size(), 10u);
}

TEST(HuggingfacePaging, AnyPageFailingFailsTheWhole) {
  testing::ScriptedExchange later;
  // The first page is full but no entry holds "data", so a second page is asked for; its HTTP 500
  // fails the whole search, and records gathered so far are not kept.
  later.then(usable_items("climate", 1000));
  later.then_fail(core::FailureKind::status(500));
  auto result = search_huggingface_with(later.exchange(), nullptr, core::Credentials{}, "climate data", 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::status(500));

  testing::ScriptedExchange first;
  // A failing first page passes its failure through unchanged.
  first.then_fail(core::FailureKind::timeout());
  result = search_huggingface_with(first.exchange(), nullptr, core::Credentials{}, "climate", 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::timeout());

  testing::ScriptedExchange object;
  // An object where the list should be fails with the shape error.
  object.then({{"error", "Invalid"}});
  result = search_huggingface_with(object.exchange(), nullptr, core::Credentials{}, "a", 2);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), core::FailureKind::shape("expected a list of datasets"));
}

class HuggingfaceSearch : public testing::HttpFixture {};

TEST_F(HuggingfaceSearch, AsksTheHubWithTheTokenAndReadsTheListing) {
  // The route answers once with HTTP 200 and a list holding hub_item.
  script_route("huggingface.co", json::array({{{"status", 200}, {"json", json::array({item()})}}}));
  const core::Credentials credentials = with_hf_token("hf_secret");
  const std::filesystem::path cache;
  const core::SourceContext context{agent_, credentials, cache, false};
  // Counting the requests already recorded lets since(mark) look only at those this search sends.
  const std::size_t mark = net_.http_requests().size();
  const auto result = search_huggingface(context, "climate", 10);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].url, "https://huggingface.co/datasets/nasa/Climate-Data");
  const auto sent = since(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/datasets");
  // On the wire the brackets of expand[] are percent-encoded.
  EXPECT_EQ(sent[0]["query"],
            "search=climate&sort=downloads&limit=10&skip=0&expand%5B%5D=author&expand%5B%5D=description"
            "&expand%5B%5D=downloads&expand%5B%5D=lastModified&expand%5B%5D=mainSize&expand%5B%5D=tags");
  EXPECT_EQ(header(sent[0], "Authorization"), "Bearer hf_secret");
  // An Accept header for JSON also goes out, although huggingface_request itself set only
  // Authorization.
  EXPECT_EQ(header(sent[0], "Accept"), "application/json");

  const core::Credentials none;
  const core::SourceContext anonymous{agent_, none, cache, false};
  const std::size_t second = net_.http_requests().size();
  ASSERT_TRUE(search_huggingface(anonymous, "climate", 10).ok());
  ASSERT_EQ(since(second).size(), 1u);
  // Without a token no Authorization header is sent, which the fixture's header helper reports as
  // "<absent>".
  EXPECT_EQ(header(since(second)[0], "Authorization"), "<absent>");
}

}  // namespace
}  // namespace quorvane::sources

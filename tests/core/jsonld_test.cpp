/*
 * Tests the reading of JSON-LD from HTML pages. It covers finding script blocks by their byte
 * rules, choosing the Dataset node and the @graph around it, and cleaning strings and keys. It
 * also covers member lookup with the schema prefix, @id resolution and one display text per value.
 * dataset_node_in_page joins the scan and the node choice; its overload with an AnswerCharge
 * counts what reading builds against a MemoryPool and reports a block that does not fit instead of
 * treating the page as having no markup.
 */
#include "core/jsonld.h"

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

using nlohmann::json;

// Drains the scan: next_jsonld_block yields parsed blocks in page order and an empty optional once
// nothing more is found. Blocks whose JSON fails are absent from the result; the scan still moves
// past them to later blocks.
std::vector<json> blocks_of(std::string_view page) {
  std::vector<json> out;
  JsonLdScan scan(page);
  while (auto block = next_jsonld_block(scan)) out.push_back(std::move(*block));
  return out;
}

// Shaped like a repository's landing page: a link tag naming the type before the real script block,
// a site description first and the dataset second.
const char* const landing_page = R"(<!DOCTYPE html><html><head>
<link rel="alternate" type="application/ld+json" href="/records/1/export/json-ld">
<script type="application/ld+json">{"@context": "https://schema.org", "@type": "WebSite", "name": "Repo"}</script>
<script type="application/ld+json; charset=utf-8">
  {"@context": "https://schema.org", "@type": "Dataset", "name": "River discharge"}
</script>
</head><body><p>Downloads</p></body></html>)";

// Each row gives every block expected, in order, and an empty list means nothing on the page
// counts. The rows fix several rules. A link tag carrying the type yields nothing, while a type
// with parameters such as charset still counts. Comment or CDATA wrappers, a capitalised closing
// tag and trailing text all lose the block, but white space around the document is allowed.
TEST(JsonLdBlocks, FoundByTheirByteRules) {
  struct Case {
    const char* what;
    std::string page;
    std::vector<json> expected;
  };
  // The exact opening tag that most rows put in front of their content.
  const std::string open = R"(<script type="application/ld+json">)";
  // In the row where the JSON names the type, that second occurrence cuts the block short, so the
  // text fails to parse. The depth rows pin the limit: 127 nested arrays are read and 128 are
  // refused.
  const Case cases[] = {
      {"no occurrence", "<html><script>{\"a\": 1}</script></html>", {}},
      {"a link tag before the real block",
       landing_page,
       {json::parse(R"({"@context": "https://schema.org", "@type": "WebSite", "name": "Repo"})"),
        json::parse(R"({"@context": "https://schema.org", "@type": "Dataset", "name": "River discharge"})")}},
      {"broken JSON skipped, the next block read", open + "{\"a\": 1,}</script>" + open + "[1]</script>", {json{1}}},
      {"an HTML comment around the JSON", open + "<!-- {\"a\": 1} --></script>", {}},
      {"CDATA markers around the JSON", open + "<![CDATA[{\"a\": 1}]]></script>", {}},
      {"a closing tag in capitals", open + "{\"a\": 1}</SCRIPT>", {}},
      {"the type named inside the JSON cuts the block", open + R"({"encoding": "application/ld+json"}</script>)", {}},
      {"no '>' after the occurrence", "application/ld+json {\"a\": 1}</script>", {}},
      {"no closing tag", open + "{\"a\": 1}", {}},
      {"text after the document", open + "{\"a\": 1} x</script>", {}},
      {"white space around the document", open + "\n\t {\"a\": 1} \r\n</script>", {json{{"a", 1}}}},
      {"nesting at the limit",
       open + std::string(127, '[') + std::string(127, ']') + "</script>",
       {json::parse(std::string(127, '[') + std::string(127, ']'))}},
      {"nesting past the limit", open + std::string(128, '[') + std::string(128, ']') + "</script>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole vectors are compared, so an extra, missing or reordered block fails the case.
    EXPECT_EQ(blocks_of(c.page), c.expected);
  }
}

// One million opening brackets with no closing ones. The test passes only if the depth limit
// refuses the block before parsing goes that deep, and the scan then still reads the Dataset block
// that follows.
TEST(JsonLdBlocks, AHugelyNestedBlockIsRefusedWithoutExhaustingTheStack) {
  const std::string page = R"(<script type="application/ld+json">)" + std::string(1'000'000, '[') + "</script>" +
                           R"(<script type="application/ld+json">{"@type": "Dataset"}</script>)";
  EXPECT_EQ(blocks_of(page), std::vector<json>{json({{"@type", "Dataset"}})});
}

// The cases show the rules. The match is exact and case-sensitive on "Dataset", alone or after
// "schema:", "sc:" or the http or https schema.org address. Arrays are searched, nested ones too.
// Objects, null and empty arrays are not a match.
TEST(DatasetType, ExactNamesPrefixesAndAddresses) {
  struct Case {
    json type;
    bool expected;
  };
  const Case cases[] = {
      {"Dataset", true},
      {"schema:Dataset", true},
      {"sc:Dataset", true},
      {"https://schema.org/Dataset", true},
      {"http://schema.org/Dataset", true},
      {"dataset", false},
      {"DataSet", false},
      {"Datasets", false},
      {"DataCatalog", false},
      {json::array({"Thing", "Dataset"}), true},
      {json::array({"Thing", json::array({"Dataset"})}), true},
      {json::array({"Thing"}), false},
      {json::array(), false},
      {json::object({{"@id", "Dataset"}}), false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.dump());
    // Takes a pointer so that a missing @type can be passed as nullptr, checked on its own below.
    EXPECT_EQ(is_dataset_type(&c.type), c.expected);
  }
  EXPECT_FALSE(is_dataset_type(nullptr));
}

// find_dataset_node picks the node and dataset_node_from pairs it with its graph. The block counts
// when its own @type matches; otherwise @graph entries are searched, and an inner @graph's list
// replaces the outer one. A top-level array is searched but gives no graph. Only the exact "@type"
// key is read. Other members such as mainEntity are never entered.
TEST(DatasetNodeChoice, FindsTheNodeAndTheGraphAroundIt) {
  struct Case {
    const char* what;
    const char* block;
    std::optional<json> node;
    std::vector<json> graph;
  };
  // Reused both as the expected node and as entries of the expected graph.
  const json org = {{"@id", "#org"}, {"@type", "Organization"}, {"name", "Lab"}};
  const json dataset = {{"@id", "#d"}, {"@type", "Dataset"}, {"name", "D"}};
  const Case cases[] = {
      {"the block itself", R"({"@type": "Dataset", "name": "D"})", json{{"@type", "Dataset"}, {"name", "D"}}, {}},
      {"inside @graph",
       R"({"@context": "x", "@graph": [{"@id": "#org", "@type": "Organization", "name": "Lab"},
                                                     {"@id": "#d", "@type": "Dataset", "name": "D"}]})",
       dataset,
       {org, dataset}},
      {"an inner @graph inside an outer one",
       R"({"@graph": [{"@id": "#outer"},
                                                  {"@graph": [{"@id": "#d", "@type": "Dataset", "name": "D"}]}]})",
       dataset,
       {dataset}},
      {"a top-level array has no graph",
       R"([{"@id": "#d", "@type": "Dataset", "name": "D"},
                                           {"@id": "#org", "@type": "Organization", "name": "Lab"}])",
       dataset,
       {}},
      {"an array of types",
       R"({"@type": ["CreativeWork", "Dataset"], "name": "D"})",
       json{{"@type", json::array({"CreativeWork", "Dataset"})}, {"name", "D"}},
       {}},
      {"typed only under a prefixed key", R"({"schema:@type": "Dataset"})", std::nullopt, {}},
      {"typed only under an unprefixed key", R"({"type": "Dataset"})", std::nullopt, {}},
      {"other members are not searched",
       R"({"@type": "WebPage", "mainEntity": {"@type": "Dataset"}})",
       std::nullopt,
       {}},
      {"@graph that is an object keeps its own result",
       R"({"@graph": {"@type": "Dataset", "name": "D"}})",
       json{{"@type", "Dataset"}, {"name", "D"}},
       {}},
      {"a scalar", R"("Dataset")", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json block = json::parse(c.block);
    const auto found = find_dataset_node(block);
    // ASSERT so that a case whose presence differs stops here, before *c.node could be read from
    // an empty optional.
    ASSERT_EQ(found.has_value(), c.node.has_value());
    if (!found) continue;
    const DatasetNode chosen = dataset_node_from(*found);
    EXPECT_EQ(chosen.node, *c.node);
    EXPECT_EQ(chosen.graph, c.graph);
  }
}

// The Dataset block in landing_page comes before the appended one, so its name wins. A page with
// only a WebSite block, or an empty page, gives no result.
TEST(DatasetNodeChoice, TheFirstBlockWithANodeDecides) {
  const std::string page = std::string(landing_page) +
                           R"(<script type="application/ld+json">{"@type": "Dataset", "name": "Later"}</script>)";
  const auto chosen = dataset_node_in_page(page);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->node["name"], "River discharge");
  EXPECT_FALSE(dataset_node_in_page(R"(<script type="application/ld+json">{"@type": "WebSite"}</script>)"));
  EXPECT_FALSE(dataset_node_in_page(""));
}

TEST(SanitizeControlChars, TurnsControlsIntoSpacesButKeepsTabAndLineFeed) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"line one\r\nline two", "line one \nline two"},
      {"a\tb", "a\tb"},
      {std::string("nul\0here", 8), "nul here"},
      {"esc\x1b[31mred", "esc [31mred"},
      {"del\x7f", "del "},
      {"c1\u0085\u009b", "c1  "},
      {"accents é and ü stay", "accents é and ü stay"},
      {"  kept  ", "  kept  "},
  };
  // No SCOPED_TRACE here; the streamed input names the failing case.
  for (const auto& c : cases) EXPECT_EQ(sanitize_control_chars(c.text), c.expected) << c.text;
}

// Cleaning reaches strings nested in objects and arrays and also object keys. Numbers, booleans
// and null are left as they are, and a line feed in a key stays like one in a value.
TEST(SanitizeJsonLd, CleansStringsAndKeysEverywhere) {
  json value = json::parse(R"({
    "name": "Bad\u001b]8;;https://evil.example\u001b\\name",
    "description": "one\r\ntwo\tthree",
    "creator": [{"name": "A\u0000B"}, "C\u009bD"],
    "count": 3, "open": true, "none": null,
    "ke\u0000y": "v",
    "line\nkey": "w"
  })");
  sanitize_jsonld(value);
  EXPECT_EQ(value, json::parse(R"({
    "name": "Bad ]8;;https://evil.example \\name",
    "description": "one \ntwo\tthree",
    "creator": [{"name": "A B"}, "C D"],
    "count": 3, "open": true, "none": null,
    "ke y": "v",
    "line\nkey": "w"
  })"));
}

// Bidirectional controls, zero-width space, byte order mark, soft hyphen and the right-to-left
// mark are removed outright. Line and paragraph separators become a space, and the two zero-width
// joiners are kept. Each text is checked as a value, as an array element and inside a key.
TEST(SanitizeJsonLd, InvisibleAndBidirectionalCharactersGoSeparatorsBecomeSpaces) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"right-to-left override", "evil\u202Etxt.exe", "eviltxt.exe"},
      {"left-to-right isolate", "a\u2066b\u2069c", "abc"},
      {"zero-width space", "zero\u200Bwidth", "zerowidth"},
      {"byte order mark and soft hyphen", "\uFEFFsoft\u00ADhyphen", "softhyphen"},
      {"right-to-left mark", "mark\u200F", "mark"},
      {"line separator", "one\u2028two", "one two"},
      {"paragraph separator", "one\u2029two", "one two"},
      {"joiners stay", "a\u200Db\u200Cc", "a\u200Db\u200Cc"},
      {"plain text stays", "Ocean heat \u00e9t\u00e9", "Ocean heat \u00e9t\u00e9"},
  };
  for (const auto& c : cases) {
    json value =
        json::parse(R"({"name": ")" + c.text + R"(", "list": [")" + c.text + R"("], "k)" + c.text + R"(": 1})");
    sanitize_jsonld(value);
    const json expected = json::parse(R"({"name": ")" + c.expected + R"(", "list": [")" + c.expected + R"("], "k)" +
                                      c.expected + R"(": 1})");
    EXPECT_EQ(value, expected) << c.what;
  }
}

// The charge bounds what reading builds, one block at a time. Each case sets the pool and the page
// so that a different outcome must follow: refusal, early stop, full read, or a graph copy that
// tips the count.
TEST(DatasetNodeInPage, ReadsWithinTheChargeOneBlockAtATime) {
  // Each of the 20000 items is 32 bytes of text with a trailing comma, about 640,000 bytes in all,
  // and "last" closes the array validly. That is under the 1 MiB tiny pool, yet the first case
  // below expects tiny to refuse the block. The array holds 20001 elements.
  const std::string big = R"(<script type="application/ld+json">{"@type": "Dataset", "distribution": [)" + [] {
    std::string items;
    for (int n = 0; n < 20000; ++n) items += R"({"contentUrl": "https://a.b/x"},)";
    return items;
  }() + R"("last"]}</script>)";
  const std::string small = R"(<script type="application/ld+json">{"@type": "Dataset", "name": "S"}</script>)";
  const std::string site = R"(<script type="application/ld+json">{"@type": "WebSite", "name": "W"}</script>)";
  // 1 MiB and 64 MiB.
  MemoryPool tiny(std::size_t{1} << 20);
  MemoryPool pool(std::size_t{64} << 20);
  {
    // A block too large for the charge is an error that says so, never a page without markup.
    AnswerCharge charge(tiny, 0);
    const PageNode read = dataset_node_in_page(site + big, charge);
    EXPECT_FALSE(read.node);
    ASSERT_TRUE(read.over_bound);
    // The refusal carries the same text answers_over_pool_text gives, so callers can show it
    // unchanged.
    EXPECT_EQ(*read.over_bound, answers_over_pool_text());
  }
  {
    // The node found first ends the reading: the large block after it is never built.
    AnswerCharge charge(tiny, 0);
    const PageNode read = dataset_node_in_page(site + small + big, charge);
    ASSERT_TRUE(read.node);
    EXPECT_EQ(read.node->node["name"], "S");
    EXPECT_FALSE(read.over_bound);
    // Reading stopped after the small block, so what the charge holds stays under the pool that
    // could not fit the big one.
    EXPECT_LT(charge.held(), std::size_t{1} << 20);
  }
  {
    AnswerCharge charge(pool, 0);
    const PageNode read = dataset_node_in_page(site + big, charge);
    ASSERT_TRUE(read.node);
    EXPECT_EQ(read.node->node["distribution"].size(), 20001u);
  }
  {
    // In a graph the node is also kept in the graph, and that copy is charged too.
    const std::string graph = R"(<script type="application/ld+json">{"@graph": [{"@id": "#o", "name": "O"},)" +
                              big.substr(big.find('>') + 1, big.find("</script>") - big.find('>') - 1) + "]}</script>";
    AnswerCharge roomy(pool, 0);
    const PageNode read = dataset_node_in_page(graph, roomy);
    ASSERT_TRUE(read.node);
    ASSERT_EQ(read.node->graph.size(), 2u);
    EXPECT_EQ(read.node->graph[1], read.node->node);
    // A pool one byte short of what the roomy read held. Its refusal shows that the exact total,
    // graph copy included, is needed.
    MemoryPool tight_pool(roomy.held() - 1);
    AnswerCharge tight(tight_pool, 0);
    EXPECT_FALSE(dataset_node_in_page(graph, tight).node);
  }
  // Every charge has gone out of scope by now. Both pools back at zero show that what was held is
  // released, after failed reads as well.
  EXPECT_EQ(pool.in_use(), 0u);
  EXPECT_EQ(tiny.in_use(), 0u);
}

TEST(SanitizeJsonLd, KeysThatCleanToTheSameTextKeepTheLaterValue) {
  json value = json::parse(R"({"a\u0001b": "first", "a\u0002b": "second", "z": {"x\u0003": 1, "x ": 2}})");
  sanitize_jsonld(value);
  EXPECT_EQ(value, json::parse(R"({"a b": "second", "z": {"x ": 2}})"));
}

// A lookup tries the plain key first and only then "schema:" plus the key. Another prefix such as
// "sc:", a different letter case, an array or a string all give nullptr.
TEST(JsonLdGet, PlainKeyFirstThenTheSchemaPrefix) {
  const json node = json::parse(R"({"license": "plain", "schema:license": "prefixed", "schema:name": "N",
                                    "sc:url": "other prefix", "Name": "case"})");
  // ASSERT before each dereference so that a null result stops the test instead of crashing it.
  ASSERT_NE(jsonld_get(node, "license"), nullptr);
  EXPECT_EQ(*jsonld_get(node, "license"), "plain");
  ASSERT_NE(jsonld_get(node, "name"), nullptr);
  EXPECT_EQ(*jsonld_get(node, "name"), "N");
  EXPECT_EQ(jsonld_get(node, "url"), nullptr);
  EXPECT_EQ(jsonld_get(json::array({node}), "license"), nullptr);
  EXPECT_EQ(jsonld_get(json("license"), "license"), nullptr);
}

// Only an object whose sole member is @id is replaced, by the first graph object with that @id
// that has more members. That is why {"@id": "#p"} yields graph[2] and not graph[1]. @id values
// match by type as well as value, so 7 finds graph[4] and "7" finds nothing. It is one step only:
// graph[2]'s own parent reference stays unresolved. An unmatched reference, an object with more
// members and a plain string come back unchanged.
TEST(ResolveIdRef, OneStepToAGraphNodeWithMoreToSay) {
  const std::vector<json> graph = json::parse(R"([
    "not an object",
    {"@id": "#p"},
    {"@id": "#p", "name": "Publisher", "parent": {"@id": "#q"}},
    {"@id": "#q", "name": "Q"},
    {"@id": 7, "name": "Numbered"}
  ])")
                                      .get<std::vector<json>>();
  struct Case {
    json value;
    json expected;
  };
  const Case cases[] = {
      {{{"@id", "#p"}}, graph[2]},
      {{{"@id", "#missing"}}, {{"@id", "#missing"}}},
      {{{"@id", 7}}, graph[4]},
      {{{"@id", "7"}}, {{"@id", "7"}}},
      {{{"@id", "#p"}, {"name", "own"}}, {{"@id", "#p"}, {"name", "own"}}},
      {"#p", "#p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(resolve_id_ref(graph, c.value), c.expected);
  }
}

// Rules for display text, as the rows show. A reference gives its target's name, or the @id text
// when nothing matches. Lists are joined with ", " and their empty or blank items dropped. A
// string is cleaned of markup and entities, but an object member is not. An object shows its name
// or url, with value tried before @id. Numbers become text. true, null, empty text or nothing at
// all give no text.
TEST(JsonLdText, OneDisplayTextPerValue) {
  DatasetNode node;
  node.graph =
      json::parse(R"([{"@id": "#org", "@type": "Organization", "name": "Ocean Lab"}])").get<std::vector<json>>();
  struct Case {
    const char* what;
    std::optional<json> value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"a reference resolved to its name", json{{"@id", "#org"}}, "Ocean Lab"},
      {"a reference nothing matches", json{{"@id", "#nobody"}}, "#nobody"},
      {"people and a bare string",
       json::parse(R"([{"@type": "Person", "name": "Jane Doe"}, {"name": "Rick Roe"}, "Ann Poe"])"),
       "Jane Doe, Rick Roe, Ann Poe"},
      {"markup cleaned", "<b>ocean</b> &amp; heat", "ocean & heat"},
      {"a list of keywords", json::array({"ocean", "heat", ""}), "ocean, heat"},
      {"a list resolved element by element", json::parse(R"([{"@id": "#org"}, "Other"])"), "Ocean Lab, Other"},
      {"a licence with only a url", json{{"@type", "CreativeWork"}, {"url", "https://l.example/cc-by"}},
       "https://l.example/cc-by"},
      {"value before @id", json{{"@id", "x"}, {"value", "10.1234/abc"}}, "10.1234/abc"},
      {"a prefixed name", json{{"schema:name", "Prefixed"}}, "Prefixed"},
      {"an object with nothing to show", json{{"@type", "CreativeWork"}}, std::nullopt},
      {"object members are not cleaned of markup", json{{"name", "<i>x</i>"}}, "<i>x</i>"},
      {"an integer", 42, "42"},
      {"a fraction", 1.5, "1.5"},
      {"true", true, std::nullopt},
      {"null", nullptr, std::nullopt},
      {"an empty string", "", std::nullopt},
      {"only empty strings", json::array({"", " "}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // nullptr stands for a member that is absent from the node.
    EXPECT_EQ(jsonld_text(node, c.value ? &*c.value : nullptr), c.expected);
  }
}

}  // namespace
}  // namespace quorvane::core

#include "core/cache_entry_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/scratch_folder.h"

namespace quorvane::core {
namespace {

// An entry in a short form for comparison: "stored|version|n records" and, for each record,
// " title<url>" plus its optional fields that are present.
std::string summary(const std::optional<Entry>& entry) {
  if (!entry) return "unreadable";
  std::string text = std::to_string(entry->stored) + "|" + entry->version + "|";
  if (!entry->value) return text + "null";
  text += std::to_string(entry->value->size());
  for (const auto& d : *entry->value) {
    text += " " + d.title + "<" + d.url + ">";
    auto field = [&](const char* name, const std::optional<std::string>& value) {
      if (value) text += std::string(" ") + name + "=" + *value;
    };
    field("description", d.description);
    field("publisher", d.publisher);
    field("doi", d.doi);
    field("license", d.license);
    field("updated", d.updated);
    if (d.size_bytes) text += " size_bytes=" + std::to_string(*d.size_bytes);
    if (d.popularity) text += " popularity=" + std::to_string(*d.popularity);
    for (const auto& alias : d.aliases) text += " alias=" + alias;
  }
  return text;
}

TEST(ParseEntry, IsStrictAndTolerantWhereTheFormatSays) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  const std::string r = R"({"title":"T","url":"https://x.org"})";
  const Case cases[] = {
      // Tolerance.
      {"written form", R"({"stored":5,"version":"0.8.0","value":[)" + r + "]}", "5|0.8.0|1 T<https://x.org>"},
      {"keys in another order", R"({"value":[)" + r + R"(],"version":"0.8.0","stored":5})",
       "5|0.8.0|1 T<https://x.org>"},
      {"extra keys of any value skipped",
       R"({"x":{"a":[1,2.5e-3,null,true]},"stored":5,"version":"0.8.0","value":[],"y":"z"})", "5|0.8.0|0"},
      {"white space and newlines around tokens",
       " \n{ \"stored\" : 5 ,\r\n\t\"version\":\"0.8.0\", \"value\" : [ ] }\n ", "5|0.8.0|0"},
      {"missing version reads as empty", R"({"stored":5,"value":[]})", "5||0"},
      {"other version kept for the caller", R"({"stored":5,"version":"0.7.9","value":[]})", "5|0.7.9|0"},
      {"envelope as an array", R"([5,"0.8.0",[)" + r + "]]", "5|0.8.0|1 T<https://x.org>"},
      {"largest stored", R"({"stored":18446744073709551615,"value":[]})", "18446744073709551615||0"},
      {"escaped key names", R"({"st\u006fred":5,"value":[]})", "5||0"},
      {"escapes and surrogate pairs decoded",
       R"({"stored":1,"value":[{"title":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","url":"https://x.org"}]})",
       "1||1 a\"\\/     \xc3\xa9\xf0\x9f\x98\x80<https://x.org>"},
      {"nulls read as absent",
       R"({"stored":1,"value":[{"title":"T","url":"https://x.org","description":null,"publisher":null,"doi":null,)"
       R"("license":null,"updated":null,"size_bytes":null,"popularity":null}]})",
       "1||1 T<https://x.org>"},
      {"every field as an object",
       R"({"stored":1,"value":[{"aliases":["a1","a2"],"popularity":7,"size_bytes":0,"updated":"2024","license":"L",)"
       R"("doi":"D","publisher":"P","description":"De","url":"https://x.org","title":"T","extra":[{}]}]})",
       "1||1 T<https://x.org> description=De publisher=P doi=D license=L updated=2024 size_bytes=0 popularity=7 "
       "alias=a1 alias=a2"},
      {"record as the array of title and url", R"({"stored":1,"value":[["T","https://x.org"]]})",
       "1||1 T<https://x.org>"},
      {"record as the array of ten values",
       R"({"stored":1,"value":[["T","https://x.org","De",null,"D","L","2024",3,null,["a"]]]})",
       "1||1 T<https://x.org> description=De doi=D license=L updated=2024 size_bytes=3 alias=a"},
      {"records failing the fresh-record checks dropped",
       R"({"stored":1,"value":[{"title":"","url":"https://x.org"},{"title":"T","url":"ftp://x"},)"
       R"({"title":"T","url":"https://x.org/a b"},)" +
           r + "]}",
       "1||1 T<https://x.org>"},
      // Strictness.
      {"stored given twice", R"({"stored":5,"stored":6,"version":"0.8.0","value":[]})", "unreadable"},
      {"value given twice", R"({"stored":5,"value":[],"value":[]})", "unreadable"},
      {"an unknown key given twice", R"({"stored":5,"x":1,"value":[],"x":1})", "unreadable"},
      {"a key twice once escaped", R"({"stored":5,"\u0073tored":6,"value":[]})", "unreadable"},
      {"stored negative", R"({"stored":-5,"value":[]})", "unreadable"},
      {"stored with a fraction", R"({"stored":5.0,"value":[]})", "unreadable"},
      {"stored with an exponent", R"({"stored":5e3,"value":[]})", "unreadable"},
      {"stored past 64 bits", R"({"stored":18446744073709551616,"value":[]})", "unreadable"},
      {"stored with a leading zero", R"({"stored":05,"value":[]})", "unreadable"},
      {"stored as a string", R"({"stored":"5","value":[]})", "unreadable"},
      {"stored missing", R"({"version":"0.8.0","value":[]})", "unreadable"},
      {"value missing", R"({"stored":5,"version":"0.8.0"})", "unreadable"},
      {"value null where a list is read", R"({"stored":5,"version":"0.8.0","value":null})", "unreadable"},
      {"value an object", R"({"stored":5,"value":{}})", "unreadable"},
      {"version null", R"({"stored":5,"version":null,"value":[]})", "unreadable"},
      {"version a number", R"({"stored":5,"version":8,"value":[]})", "unreadable"},
      {"text after the value", R"({"stored":5,"value":[]}x)", "unreadable"},
      {"a second value", R"({"stored":5,"value":[]}{})", "unreadable"},
      {"truncated", R"({"stored":5,"version":"0.8.0","value":[{"title":"T","url":"https://x.o)", "unreadable"},
      {"empty file", "", "unreadable"},
      {"trailing comma", R"({"stored":5,"value":[],})", "unreadable"},
      {"not an object or array", "5", "unreadable"},
      {"array envelope too short", R"([5,"0.8.0"])", "unreadable"},
      {"array envelope too long", R"([5,"0.8.0",[],1])", "unreadable"},
      {"array envelope with a null version", R"([5,null,[]])", "unreadable"},
      {"description a number", R"({"stored":1,"value":[{"title":"T","url":"https://x.org","description":1}]})",
       "unreadable"},
      {"aliases null", R"({"stored":1,"value":[{"title":"T","url":"https://x.org","aliases":null}]})", "unreadable"},
      {"an alias not a string", R"({"stored":1,"value":[{"title":"T","url":"https://x.org","aliases":[1]}]})",
       "unreadable"},
      {"url missing", R"({"stored":1,"value":[{"title":"T"},)" + r + "]}", "unreadable"},
      {"title null", R"({"stored":1,"value":[{"title":null,"url":"https://x.org"}]})", "unreadable"},
      {"size negative", R"({"stored":1,"value":[{"title":"T","url":"https://x.org","size_bytes":-1}]})", "unreadable"},
      {"popularity with a fraction", R"({"stored":1,"value":[{"title":"T","url":"https://x.org","popularity":1.5}]})",
       "unreadable"},
      {"a record key twice", R"({"stored":1,"value":[{"title":"T","url":"https://x.org","title":"U"}]})", "unreadable"},
      {"record array of one value", R"({"stored":1,"value":[["T"]]})", "unreadable"},
      {"record array of eleven values",
       R"({"stored":1,"value":[["T","https://x.org",null,null,null,null,null,null,null,[],null]]})", "unreadable"},
      {"a record that is a string", R"({"stored":1,"value":["T"]})", "unreadable"},
      {"raw control character in a string", "{\"stored\":1,\"version\":\"0.8\x01\",\"value\":[]}", "unreadable"},
      {"unknown escape", R"({"stored":1,"version":"\x41","value":[]})", "unreadable"},
      {"lone high surrogate", R"({"stored":1,"version":"\ud83d","value":[]})", "unreadable"},
      {"lone low surrogate", R"({"stored":1,"version":"\ude00","value":[]})", "unreadable"},
      {"invalid UTF-8", "{\"stored\":1,\"version\":\"\xff\",\"value\":[]}", "unreadable"},
      {"invalid UTF-8 in a skipped value", "{\"x\":[\"ok\",\"a\xc3\"],\"stored\":1,\"value\":[]}", "unreadable"},
      {"invalid UTF-8 in a key", "{\"x\xe2\x82\":1,\"stored\":1,\"value\":[]}", "unreadable"},
      {"an overlong form in a record", "{\"stored\":1,\"value\":[{\"title\":\"\xc0\xaf\",\"url\":\"https://x.org\"}]}",
       "unreadable"},
      {"a surrogate before an escape",
       "{\"stored\":1,\"value\":[{\"title\":\"a\xed\xa0\x80\\n\",\"url\":\"https://x.org\"}]}", "unreadable"},
      {"a byte beyond ASCII between tokens", "{\"stored\":1,\xc2\xa0\"value\":[]}", "unreadable"},
      {"valid UTF-8 beyond ASCII read as it stands",
       "{\"stored\":1,\"value\":[{\"title\":\"Stra\303\237e \\u00e9 \xf0\x9f\x8c\x8a\",\"url\":\"https://x.org\"}]}",
       "1||1 Stra\303\237e \xc3\xa9 \xf0\x9f\x8c\x8a<https://x.org>"},
      {"malformed skipped value", R"({"stored":1,"x":[1,],"value":[]})", "unreadable"},
      {"bad literal in a skipped value", R"({"stored":1,"x":nul,"value":[]})", "unreadable"},
      {"nesting past any sane depth",
       R"({"stored":1,"x":)" + std::string(5000, '[') + std::string(5000, ']') + R"(,"value":[]})", "unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(parse_entry(c.text, EntryValue::List)), c.expected);
  }
}

TEST(ParseEntry, ReadsOutageMarkersOnlyWithNull) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"written form", R"({"stored":120,"version":"0.8.0","value":null})", "120|0.8.0|null"},
      {"any version", R"({"stored":120,"version":"0.1.0","value":null})", "120|0.1.0|null"},
      {"no version", R"({"value":null,"stored":3})", "3||null"},
      {"as an array", R"([3,"x",null])", "3|x|null"},
      {"an empty list", R"({"stored":120,"version":"0.8.0","value":[]})", "unreadable"},
      {"value missing", R"({"stored":120})", "unreadable"},
      {"stored missing", R"({"value":null})", "unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(parse_entry(c.text, EntryValue::Null)), c.expected);
  }
}

// A record read back passes the same text rules as one from the network: the right-to-left
// override is dropped from the title, and the record whose link holds one is dropped, not the file.
TEST(ParseEntry, RechecksStoredRecordsLikeFreshOnes) {
  const std::string text =
      R"({"stored":1,"value":[{"title":"evil\u202e txt","url":"https://x.org"},)"
      R"({"title":"T","url":"https://x.org/\u202efdp"},{"title":"kept","url":"https://y.org","publisher":"A​B"}]})";
  EXPECT_EQ(summary(parse_entry(text, EntryValue::List)),
            "1||2 evil txt<https://x.org> kept<https://y.org> publisher=AB");
}

TEST(ReadEntryFile, GivesNothingForMissingOrForeignFiles) {
  testing::ScratchFolder scratch;
  EXPECT_FALSE(read_entry_file(scratch / "missing.json", EntryValue::List));
  testing::write_test_file(scratch / "ok.json", R"({"stored":1,"version":"0.8.0","value":[]})");
  EXPECT_EQ(summary(read_entry_file(scratch / "ok.json", EntryValue::List)), "1|0.8.0|0");
  testing::write_test_file(scratch / "latin1.json", "{\"stored\":1,\"version\":\"caf\xe9\",\"value\":[]}");
  EXPECT_FALSE(read_entry_file(scratch / "latin1.json", EntryValue::List));
  EXPECT_FALSE(read_entry_file(scratch.path(), EntryValue::List));
}

// Whatever stands in an entry's place that is not a regular file of the user's own within the bound
// is a missing entry with a reason naming it, found at once: never followed, waited on or read
// without end. A marker and a listed entry are read the same way.
TEST(ReadCacheFile, PassesOverWhatIsNoEntryFileAtOnce) {
  namespace fs = std::filesystem;
  const std::string entry = R"({"stored":7,"version":"0.8.0","value":[{"title":"T","url":"https://x.org"}]})";
  struct Case {
    const char* name;
    CacheKind kind;
    std::function<void(const fs::path& file, const fs::path& scratch)> plant;
    const char* expected;  // summary(read) or, after "refused: ", the reason's end
  };
  const std::vector<Case> cases = {
      {"an entry", CacheKind::Catalogs,
       [&](const fs::path& file, const fs::path&) { testing::write_test_file(file, entry); },
       "7|0.8.0|1 T<https://x.org>"},
      {"nothing", CacheKind::Catalogs, [](const fs::path&, const fs::path&) {}, "unreadable"},
      {"malformed", CacheKind::Queries,
       [](const fs::path& file, const fs::path&) { testing::write_test_file(file, "{"); }, "unreadable"},
      {"a link to /dev/zero", CacheKind::Catalogs,
       [](const fs::path& file, const fs::path&) { fs::create_symlink("/dev/zero", file); },
       "refused: is a symbolic link"},
      {"a link to a good entry", CacheKind::Queries,
       [&](const fs::path& file, const fs::path& scratch) {
         testing::write_test_file(scratch / "elsewhere.json", entry);
         fs::create_symlink(scratch / "elsewhere.json", file);
       },
       "refused: is a symbolic link"},
      {"a FIFO", CacheKind::Catalogs,
       [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "refused: is not a regular file"},
      {"a FIFO as outage marker", CacheKind::Outages,
       [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "refused: is not a regular file"},
      {"a directory", CacheKind::Queries, [](const fs::path& file, const fs::path&) { fs::create_directory(file); },
       "refused: is a directory"},
      {"a 2 GB sparse file", CacheKind::Catalogs,
       [](const fs::path& file, const fs::path&) {
         testing::write_test_file(file, "");
         fs::resize_file(file, std::uint64_t{2} << 30);
       },
       "refused: is larger than 128 MiB"},
      {"one byte over the bound", CacheKind::Catalogs,
       [](const fs::path& file, const fs::path&) {
         testing::write_test_file(file, "");
         fs::resize_file(file, entry_file_limit + 1);
       },
       "refused: is larger than 128 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder scratch;
    const fs::path cache = scratch / "cache";
    const fs::path file = cache_path(cache, c.kind, "ecb");
    fs::create_directories(file.parent_path());
    c.plant(file, scratch.path());
    const EntryValue expected = c.kind == CacheKind::Outages ? EntryValue::Null : EntryValue::List;

    std::string refusal;
    const auto start = std::chrono::steady_clock::now();
    const auto read = read_cache_file(cache, c.kind, "ecb", expected, &refusal);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    const std::string_view want = c.expected;
    if (want.starts_with("refused: ")) {
      EXPECT_FALSE(read);
      EXPECT_EQ(refusal, file.string() + " " + std::string(want.substr(9)));
    } else {
      EXPECT_EQ(summary(read), want);
      EXPECT_EQ(refusal, "");
    }
  }
}

// A catalogue is searched as its entry is read, through one record reused from record to record:
// what is taken must be exactly what the list reader keeps, a field that one record gives never
// showing through in the next.
TEST(ReadCacheFile, TakesRecordByRecordWhatTheListReaderKeeps) {
  const std::string full =
      R"({"title":"A","url":"https://a.org","description":"d","publisher":"p","doi":"10.1/x","license":"l",)"
      R"("updated":"u","size_bytes":1,"popularity":2,"aliases":["https://m.org"]})";
  const std::string bare = R"({"title":"B","url":"https://b.org"})";
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"no records", "[]"},
      {"every field, then none", "[" + full + "," + bare + "," + full + "]"},
      {"every field, then each null",
       "[" + full +
           R"(,{"title":"C","url":"https://c.org","description":null,"publisher":null,"doi":null,"license":null,)"
           R"("updated":null,"size_bytes":null,"popularity":null,"aliases":[]}])"},
      {"records as arrays, long then short",
       "[" + std::string(R"(["A","https://a.org","d","p","10.1/x","l","u",1,2,["https://m.org"]],)") +
           R"(["B","https://b.org"],["C","https://c.org","only a description"]])"},
      {"keys in another order",
       "[" + std::string(R"({"aliases":["https://m.org"],"url":"https://a.org","title":"A"})") + "," + bare + "]"},
      {"a record dropped between two kept", "[" + full + R"(,{"title":"F","url":"ftp://f.org"},)" + bare + "]"},
      {"a record cleaned between two kept",
       "[" + full + R"(,{"title":"two ​ words","url":"https://t.org","publisher":"  p "},)" + bare + "]"},
      {"malformed after some records", "[" + full + "," + bare + ",{]"},
      {"a duplicate key after some records", "[" + full + R"(,{"title":"X","title":"Y","url":"https://y.org"}])"},
      {"the list given again after its records", "[" + full + "]," + R"("value":[)" + bare + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder scratch;
    testing::write_test_file(cache_path(scratch.path(), CacheKind::Catalogs, "c"),
                             R"({"stored":7,"version":"0.8.0","value":)" + c.value + "}");
    std::vector<Dataset> taken;
    auto read = read_cache_file(scratch.path(), CacheKind::Catalogs, "c",
                                [&taken](const Dataset& record) { taken.push_back(record); });
    if (read) {
      EXPECT_TRUE(read->value && read->value->empty());
      read->value = std::move(taken);
    }
    EXPECT_EQ(summary(read), summary(read_cache_file(scratch.path(), CacheKind::Catalogs, "c", EntryValue::List)));
  }
}

// The files the program itself writes are its user's; one of another user's is not read.
TEST(ReadCacheFile, PassesOverAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  testing::ScratchFolder scratch;
  const std::filesystem::path file = cache_path(scratch.path(), CacheKind::Queries, "q");
  testing::write_test_file(file, R"({"stored":1,"version":"0.8.0","value":[]})");
  ASSERT_EQ(::chown(file.c_str(), 4242, 4242), 0);
  std::string refusal;
  EXPECT_FALSE(read_cache_file(scratch.path(), CacheKind::Queries, "q", EntryValue::List, &refusal));
  EXPECT_EQ(refusal, file.string() + " belongs to another user");
}

}  // namespace
}  // namespace quorvane::core

/*
 * Tests the doctor command. doctor_checks turns DoctorFacts into labelled rows in a fixed order;
 * doctor_ready gives the verdict; doctor_text and doctor_json render the rows. Each case starts
 * from plain_facts and changes one fact, then checks the row that shows it, the verdict, and that
 * a token value never reaches the text or the JSON.
 */
#include "commands/doctor.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/term.h"
#include "sources/registry.h"

namespace quorvane::commands {
namespace {

// All three folders exist and the budget is 30,000,000 bytes. No keys, faults, cache use, colour
// or plain mode are set.
DoctorFacts plain_facts() {
  DoctorFacts facts;
  facts.folders = core::Folders{"/h/.config/quorvane", "/h/.cache/quorvane", "/h/.local/state/quorvane"};
  facts.folder_exists = {true, true, true};
  facts.budget = 30'000'000;
  return facts;
}

const DoctorCheck* find_row(const std::vector<DoctorCheck>& checks, std::string_view label) {
  for (const auto& check : checks) {
    if (check.label == label) return &check;
  }
  return nullptr;
}

// Each registry row marked opt_in adds one doctor row.
std::size_t opt_in_rows() {
  std::size_t count = 0;
  for (const auto& spec : sources::source_registry()) count += spec.opt_in ? 1 : 0;
  return count;
}

TEST(Doctor, AQuietEnvironmentIsReadyWithEveryKeyPointingAtItsPage) {
  const auto checks = doctor_checks(plain_facts());
  // The count is 6 fixed rows, 8 key rows, one row per opt-in source, and the closing cache use
  // row.
  ASSERT_EQ(checks.size(), 6 + 8 + opt_in_rows() + 1);
  const std::vector<std::string> fixed{"version", "config", "cache", "state", "color", "unicode"};
  for (std::size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(checks[i].label, fixed[i]);
  EXPECT_EQ(checks[0].detail, "0.8.0");
  EXPECT_EQ(checks[2].detail, "/h/.cache/quorvane (exists)");
  // Key rows follow the fixed rows in credential_keys order. An unset key is still ok and points
  // to its page.
  for (std::size_t i = 0; i < core::credential_keys.size(); ++i) {
    const auto key = core::credential_keys[i];
    const DoctorCheck& row = checks[6 + i];
    EXPECT_EQ(row.label, "key " + std::string(core::env_name(key)));
    EXPECT_EQ(row.detail, "not set, get one at " + std::string(core::key_page(key)));
    EXPECT_TRUE(row.ok);
  }
  EXPECT_TRUE(core::key_page(core::CredentialKey::HfToken).ends_with("/settings/tokens"));
  EXPECT_TRUE(core::key_page(core::CredentialKey::DatacommonsApiKey).find('/', 8) == std::string_view::npos)
      << "a front page has no path";
  EXPECT_EQ(checks.back().label, "cache use");
  EXPECT_EQ(checks.back().detail, "0 files, 0 B of 30.0 MB");
  EXPECT_TRUE(doctor_ready(checks));
  EXPECT_TRUE(core::strip_escapes(doctor_text(checks, true, std::nullopt)).ends_with("\n\nReady.\n"));
}

// Each case names the row that shows the change, the detail expected there, and whether the whole
// check is still ready. Missing folders stay ready. An exposed key file, a cache fault or a cache
// over budget does not. A cache exactly at its budget is still ready, so the limit is inclusive.
TEST(Doctor, VerdictOverEnvironments) {
  struct Case {
    const char* name;
    void (*change)(DoctorFacts&);
    const char* label;   // the row that shows it
    const char* detail;  // its detail
    bool ready;
  };
  const Case cases[] = {
      {"key from the environment",
       [](DoctorFacts& f) {
         f.credentials.set(core::CredentialKey::HfToken, {core::Token{"s3cret"}, core::EnvOrigin{"HF_TOKEN"}});
       },
       "key HF_TOKEN", "set ($HF_TOKEN)", true},
      {"key from the file",
       [](DoctorFacts& f) {
         f.credentials.set(core::CredentialKey::FredApiKey,
                           {core::Token{"s3cret"}, core::FileOrigin{"/h/.config/quorvane/credentials.toml"}});
       },
       "key FRED_API_KEY", "set (/h/.config/quorvane/credentials.toml)", true},
      {"a credential file others can read",
       [](DoctorFacts& f) { f.credentials.add_exposed_file("/h/.config/quorvane/credentials.toml"); }, "key file",
       "/h/.config/quorvane/credentials.toml is readable by other users; run chmod 600 on it", false},
      {"missing folders",
       [](DoctorFacts& f) {
         f.folder_exists = {false, false, false};
       },
       "state", "/h/.local/state/quorvane (not yet created)", true},
      {"a cache path that is no folder",
       [](DoctorFacts& f) {
         f.cache_fault = core::CacheFolderFault{core::CacheFolderFault::Kind::NotAFolder, 0};
       },
       "cache", "/h/.cache/quorvane (not a folder)", false},
      {"a cache folder this user cannot list",
       [](DoctorFacts& f) {
         f.cache_fault = core::CacheFolderFault{core::CacheFolderFault::Kind::CannotList, EACCES};
       },
       "cache", "/h/.cache/quorvane (cannot be listed: Permission denied)", false},
      {"a cache folder this user cannot write",
       [](DoctorFacts& f) {
         f.cache_fault = core::CacheFolderFault{core::CacheFolderFault::Kind::CannotWrite, EROFS};
       },
       "cache", "/h/.cache/quorvane (cannot be written: Read-only file system)", false},
      {"a cache a million bytes over budget",
       [](DoctorFacts& f) {
         f.cache_files = 7;
         f.cache_bytes = 31'000'000;
       },
       "cache use", "7 files, 31.0 MB of 30.0 MB", false},
      {"a cache exactly at its budget", [](DoctorFacts& f) { f.cache_bytes = 30'000'000; }, "cache use",
       "0 files, 30.0 MB of 30.0 MB", true},
      {"999 bytes", [](DoctorFacts& f) { f.cache_bytes = 999; }, "cache use", "0 files, 999 B of 30.0 MB", true},
      {"1000 bytes", [](DoctorFacts& f) { f.cache_bytes = 1000; }, "cache use", "0 files, 1.0 KB of 30.0 MB", true},
      {"colour", [](DoctorFacts& f) { f.color = true; }, "color", "enabled", true},
      {"plain", [](DoctorFacts& f) { f.plain = true; }, "unicode", "ascii (--plain)", true},
  };
  for (const auto& c : cases) {
    DoctorFacts facts = plain_facts();
    c.change(facts);
    const auto checks = doctor_checks(facts);
    const DoctorCheck* row = find_row(checks, c.label);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->detail, c.detail) << c.name;
    EXPECT_EQ(doctor_ready(checks), c.ready) << c.name;
    const std::string text = doctor_text(checks, false, std::nullopt);
    // With false as the second argument, styling is kept, so the verdict ends with the reset
    // escape before the newline.
    EXPECT_TRUE(text.ends_with(c.ready ? "Ready.\x1b[0m\n" : "Ready, with notes above.\x1b[0m\n")) << c.name;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << c.name;
    EXPECT_EQ(doctor_json(checks).dump().find("s3cret"), std::string::npos) << c.name;
    EXPECT_EQ(doctor_json(checks)["ready"], c.ready) << c.name;
  }
}

// ready is false because one row is not ok. name and version are written whatever the rows hold.
TEST(Doctor, JsonKeysAndFixedName) {
  std::vector<DoctorCheck> checks{{"version", "0.8.0", true}, {"key file", "/x is readable", false}};
  EXPECT_EQ(
      doctor_json(checks).dump(),
      R"({"checks":[{"detail":"0.8.0","label":"version","ok":true},{"detail":"/x is readable","label":"key file","ok":false}],)"
      R"("name":"quorvane","ready":false,"schema":"quorvane-doctor/1","version":"0.8.0"})");
}

// With true, rows use the ASCII marks + and !; with false, they use the painted ✓ and ⚠. Each
// detail starts 29 columns in: 4 for the mark, the label padded to 24, then one space.
TEST(Doctor, TextGlyphsAndStyles) {
  const std::vector<DoctorCheck> checks{{"version", "0.8.0", true}, {"key file", "/x", false}};
  EXPECT_EQ(core::strip_escapes(doctor_text(checks, true, std::nullopt)),
            "quorvane 0.8.0\n\n"
            "  + version                  0.8.0\n"
            "  ! key file                 /x\n"
            "\nReady, with notes above.\n");
  using core::bold_blue, core::bold_green, core::bright_black, core::yellow;
  EXPECT_EQ(doctor_text(checks, false, std::nullopt),
            bold_blue.paint("quorvane 0.8.0") + "\n\n" + "  " + bold_green.paint("✓") + " version                  " +
                bright_black.paint("0.8.0") + "\n" + "  " + yellow.paint("⚠") + " key file                 " +
                bright_black.paint("/x") + "\n" + "\n" + yellow.paint("Ready, with notes above.") + "\n");
}

// Wrapped detail lines are indented 29 columns. Width 100 leaves 100 − 29 = 71 columns. Widths 40
// and 20 leave less than 20, so the detail still wraps at 20, and no width means no wrapping. A
// label longer than its column pushes the first word onto the same line after one space. The lines
// checked drop the header and blank line at the top and the blank line and verdict at the end.
TEST(Doctor, DetailsWrapUnderTheirFirstLine) {
  // 30 words of "abcd": 149 characters in all.
  std::string detail;
  for (int i = 0; i < 30; ++i) detail += (i ? " " : "") + std::string("abcd");
  struct Case {
    std::optional<std::size_t> width;
    std::size_t wrap;  // widest line of the detail; 0: never wrapped
  };
  const Case cases[] = {{100, 71}, {40, 20}, {20, 20}, {std::nullopt, 0}};
  for (const auto& c : cases) {
    const std::string text =
        core::strip_escapes(doctor_text({{"a label longer than twenty-four", detail, true}}, true, c.width));
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(text.substr(at, end - at));
    }
    const std::vector<std::string> detail_lines(lines.begin() + 2, lines.end() - 2);
    ASSERT_FALSE(detail_lines.empty());
    EXPECT_TRUE(detail_lines[0].starts_with("  + a label longer than twenty-four abcd")) << detail_lines[0];
    if (c.wrap == 0) {
      EXPECT_EQ(detail_lines.size(), 1u);
      continue;
    }
    std::size_t widest = 0;
    for (std::size_t i = 1; i < detail_lines.size(); ++i) {
      ASSERT_TRUE(detail_lines[i].starts_with(std::string(29, ' ') + "abcd")) << detail_lines[i];
      widest = std::max(widest, detail_lines[i].size() - 29);
    }
    EXPECT_LE(widest, c.wrap);
    // Words are 4 characters plus a space, so a full line comes within 5 columns of its limit.
    EXPECT_GT(widest, c.wrap - 5) << "lines fill their width";
  }
}

// An empty detail still prints the mark and the padded label.
TEST(Doctor, AnEmptyDetailStillPrintsItsRow) {
  const std::string text = core::strip_escapes(doctor_text({{"version", "", true}}, true, 80));
  EXPECT_NE(text.find("  + version                  \n"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvane::commands

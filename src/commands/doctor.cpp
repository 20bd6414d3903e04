/*
 * Reports on the program's setup. run_doctor first gathers every fact: the folders, whether each
 * can be stat'ed, any cache fault, the credentials, the cache's file count and size, and the
 * budget. doctor_checks turns those facts into labelled rows, which are rendered either as aligned
 * text or as a JSON document. A row is marked not ok in just three cases: a cache folder fault, a
 * key file other users can read, and a cache larger than its budget. doctor_ready folds the rows
 * into the one verdict that both renderings carry.
 */
#include "commands/doctor.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "build_config.h"
#include "core/cache_budget.h"
#include "core/format.h"
#include "core/output.h"
#include "core/term.h"
#include "sources/registry.h"

namespace quorvane::commands {
namespace {

// Labels are padded to this width, not cut, so a longer label pushes its own detail to the right
// of the column.
constexpr std::size_t label_width = 24;
// Two spaces, the glyph, a space, the label and a space: where every line of a detail starts.
constexpr std::size_t detail_column = 29;

std::string folder_detail(const std::filesystem::path& folder, bool exists) {
  return fmt::format("{} ({})", folder.string(), exists ? "exists" : "not yet created");
}

// Any stat failure counts as absent, whether the path is missing or cannot be searched, so the row
// then reads "not yet created".
bool can_stat(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::vector<DoctorCheck> doctor_checks(const DoctorFacts& facts) {
  std::vector<DoctorCheck> checks;
  checks.push_back({"version", build::version, true});
  // folder_exists is indexed config, cache, state, which is the order run_doctor fills it in.
  checks.push_back({"config", folder_detail(facts.folders.config, facts.folder_exists[0]), true});
  if (facts.cache_fault) {
    // Every search would then store nothing, and --offline find nothing: not a state to call ready.
    checks.push_back({"cache", fmt::format("{} ({})", facts.folders.cache.string(), facts.cache_fault->text()), false});
  } else {
    checks.push_back({"cache", folder_detail(facts.folders.cache, facts.folder_exists[1]), true});
  }
  checks.push_back({"state", folder_detail(facts.folders.state, facts.folder_exists[2]), true});
  checks.push_back({"color", facts.color ? "enabled" : "disabled (piped, or suppressed by the environment)", true});
  checks.push_back({"unicode", facts.plain ? "ascii (--plain)" : "enabled", true});
  // Where a key came from is worth showing; the key itself never is.
  for (core::CredentialKey key : core::credential_keys) {
    const core::FoundCredential* found = facts.credentials.find(key);
    std::string detail = found != nullptr ? fmt::format("set ({})", core::describe_origin(found->origin))
                                          : fmt::format("not set, get one at {}", core::key_page(key));
    checks.push_back({fmt::format("key {}", core::env_name(key)), std::move(detail), true});
  }
  // Each credential file that others can read adds a not-ok row of its own, so two such files give
  // two notes.
  for (const auto& path : facts.credentials.exposed_files()) {
    checks.push_back(
        {"key file", fmt::format("{} is readable by other users; run chmod 600 on it", path.string()), false});
  }
  // Only sources that carry opt-in text get a row, and the row names the -s flag that turns each
  // one on.
  for (const sources::SourceSpec& spec : sources::source_registry()) {
    if (!spec.opt_in) continue;
    checks.push_back(
        {fmt::format("opt-in {}", spec.id), fmt::format("asked only with -s {}: {}", spec.id, *spec.opt_in), true});
  }
  // This is the one row whose verdict is computed: a cache of 600 MiB against a 500 MiB budget
  // marks it not ok, while a cache exactly at the budget still passes.
  checks.push_back({"cache use",
                    fmt::format("{} files, {} of {}", facts.cache_files, core::human_size(facts.cache_bytes),
                                core::human_size(facts.budget)),
                    facts.cache_bytes <= facts.budget});
  return checks;
}

bool doctor_ready(const std::vector<DoctorCheck>& checks) {
  return std::all_of(checks.begin(), checks.end(), [](const DoctorCheck& check) { return check.ok; });
}

std::string doctor_text(const std::vector<DoctorCheck>& checks, bool plain, std::optional<std::size_t> width) {
  std::optional<std::size_t> wrap;
  // Details wrap at whatever is left right of the detail column, never under 20. An 80-column
  // terminal leaves 51; a 30-column one leaves 1 and so gets 20. Without a width, as in a pipe,
  // nothing wraps.
  if (width) wrap = std::max<std::size_t>(*width > detail_column ? *width - detail_column : 0, 20);
  std::string out = core::bold_blue.paint(fmt::format("quorvane {}", build::version)) + "\n\n";
  for (const DoctorCheck& check : checks) {
    const std::string glyph =
        check.ok ? core::bold_green.paint(plain ? "+" : "✓") : core::yellow.paint(plain ? "!" : "⚠");
    std::vector<std::string> lines = core::wrap_text(check.detail, wrap);
    // An empty detail still yields one line, so the glyph and the label are printed.
    if (lines.empty()) lines.emplace_back();
    out += fmt::format("  {} {:<{}} {}\n", glyph, check.label, label_width, core::bright_black.paint(lines[0]));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      // Continuation lines are indented to the detail column so they start under the first line's
      // detail.
      out += std::string(detail_column, ' ') + core::bright_black.paint(lines[i]) + "\n";
    }
  }
  out += "\n";
  // The closing verdict is derived from the same rows just printed, so it can never disagree with
  // the glyphs above.
  out += doctor_ready(checks) ? core::bold_green.paint("Ready.") : core::yellow.paint("Ready, with notes above.");
  out += "\n";
  return out;
}

nlohmann::json doctor_json(const std::vector<DoctorCheck>& checks) {
  nlohmann::json rows = nlohmann::json::array();
  for (const DoctorCheck& check : checks) {
    nlohmann::json row = nlohmann::json::object();
    core::set_json_field(row, "detail", check.detail);
    core::set_json_field(row, "label", check.label);
    row["ok"] = check.ok;
    rows.push_back(std::move(row));
  }
  nlohmann::json document = nlohmann::json::object();
  document["checks"] = std::move(rows);
  document["name"] = "quorvane";
  document["ready"] = doctor_ready(checks);
  document["schema"] = "quorvane-doctor/1";
  document["version"] = build::version;
  return document;
}

// Facts are gathered before any row is built, so doctor_checks and both renderings work from one
// snapshot.
core::Status run_doctor(const core::OutputSettings& output) {
  auto folders = core::program_folders();
  if (!folders) return core::fail(std::move(folders).error());
  DoctorFacts facts;
  facts.folders = *folders;
  facts.folder_exists = {can_stat(folders->config), can_stat(folders->cache), can_stat(folders->state)};
  facts.color = core::stdout_color(output.color);
  facts.plain = output.plain;
  facts.cache_fault = core::cache_folder_fault(folders->cache);
  facts.credentials = core::load_credentials(folders->config);
  // Cache files are counted and their sizes summed here. The budget falls back to the default when
  // the settings give none.
  for (const core::CacheFile& file : core::list_cache_files(folders->cache)) {
    ++facts.cache_files;
    facts.cache_bytes += file.size;
  }
  facts.budget = core::settings().cache_budget.value_or(core::default_cache_budget);

  const std::vector<DoctorCheck> checks = doctor_checks(facts);
  if (output.json) return core::print_json_document(output.color, doctor_json(checks));
  return core::stdout_stream(output.color).write(doctor_text(checks, output.plain, core::output_width()));
}

}  // namespace quorvane::commands

/*
 * Builds the `sources` listing. source_rows turns each registry spec into a SourceRow and settles
 * its key status against the loaded credentials. The three renderers then read only those rows.
 * list_sources loads the credentials from the config folder and picks one renderer: json first,
 * then plain, then the table.
 */
#include "commands/sources.h"

#include <algorithm>

#include "core/folders.h"
#include "core/output.h"
#include "core/term.h"

namespace quorvane::commands {

namespace {

// A source that takes no key answers "none" before any lookup, so `spec.key` is only dereferenced
// for a needed or optional key. A key that is present answers "set" whatever the need.
std::string_view key_status(const sources::SourceSpec& spec, const core::Credentials& credentials) {
  if (spec.need == sources::KeyNeed::NoKey) return "none";
  if (credentials.has(*spec.key)) return "set";
  return spec.need == sources::KeyNeed::Optional ? "optional" : "missing";
}

nlohmann::json optional_text(const std::optional<std::string_view>& text) {
  if (!text) return nullptr;
  return std::string(*text);
}

// Pads with spaces but never cuts, so a longer text stays whole and pushes later columns right.
// The table's widths are column maxima, which keeps that from happening there.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.resize(width, ' ');
  return out;
}

// The variable reads "$NAME", or is empty without key_env. Only a row whose key is "none" can show
// "opt-in"; otherwise that cell is empty.
std::string key_cell(const SourceRow& row) {
  const std::string variable = row.key_env ? "$" + std::string(*row.key_env) : std::string();
  if (row.key == "set") return "set " + variable;
  if (row.key == "missing") return core::yellow.paint("missing " + variable);
  if (row.key == "optional") return core::bright_black.paint("optional " + variable);
  return row.opt_in ? core::bright_black.paint("opt-in") : std::string();
}

// The count line comes first, then every opt-in note, then every notice, each group in registry
// order.
std::vector<std::string> notes(const std::vector<SourceRow>& rows) {
  std::vector<std::string> out;
  out.push_back(std::to_string(rows.size()) +
                " sources. `local` ones download their catalog once a week and search it on disk.");
  for (const auto& row : rows) {
    if (row.opt_in)
      out.push_back(std::string(row.id) + " is asked only when named with -s: " + std::string(*row.opt_in) + ".");
  }
  for (const auto& row : rows) {
    if (row.notice) out.push_back(std::string(row.id) + ": " + std::string(*row.notice));
  }
  return out;
}

}  // namespace

std::vector<SourceRow> source_rows(std::span<const sources::SourceSpec> registry,
                                   const core::Credentials& credentials) {
  std::vector<SourceRow> rows;
  rows.reserve(registry.size());
  for (const sources::SourceSpec& spec : registry) {
    SourceRow row;
    row.category = std::string(sources::category_name(spec.category));
    row.id = spec.id;
    row.name = spec.name;
    row.protocol = spec.protocol;
    // "local" when the spec's kind tag is a catalog kind, else "live".
    row.search = sources::is_catalog_kind(sources::kind_tag(spec.kind)) ? "local" : "live";
    row.key = key_status(spec, credentials);
    row.docs = spec.docs;
    // Set under the same condition that keeps key_status from answering "none".
    if (spec.need != sources::KeyNeed::NoKey) row.key_env = core::env_name(*spec.key);
    row.opt_in = spec.opt_in;
    row.notice = spec.notice;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Keys are written in alphabetical order. Absent optional texts become JSON null rather than being
// left out, so every entry has all ten members.
nlohmann::json sources_document(const std::vector<SourceRow>& rows) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& row : rows) {
    list.push_back({
        {"category", row.category},
        {"docs", std::string(row.docs)},
        {"id", std::string(row.id)},
        {"key", std::string(row.key)},
        {"key_env", optional_text(row.key_env)},
        {"name", std::string(row.name)},
        {"notice", optional_text(row.notice)},
        {"opt_in", optional_text(row.opt_in)},
        {"protocol", std::string(row.protocol)},
        {"search", std::string(row.search)},
    });
  }
  return {{"schema", "quorvane-sources/1"}, {"sources", std::move(list)}};
}

// Six fields each end in a tab, then the opt-in note or nothing. A row without one still ends in a
// tab before the line feed. No styling is applied.
std::string sources_plain_text(const std::vector<SourceRow>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (std::string_view field :
         {row.id, std::string_view(row.category), row.protocol, row.search, row.key, row.docs}) {
      out += field;
      out += '\t';
    }
    out += row.opt_in.value_or("");
    out += '\n';
  }
  return out;
}

std::string sources_table_text(const std::vector<SourceRow>& rows, std::optional<std::size_t> width) {
  // The starting widths are the header labels' lengths, so no header overflows its column. Widths
  // count bytes, not characters.
  std::size_t w_id = 2, w_category = 8, w_protocol = 8, w_search = 6;
  for (const auto& row : rows) {
    w_id = std::max(w_id, row.id.size());
    w_category = std::max(w_category, row.category.size());
    w_protocol = std::max(w_protocol, row.protocol.size());
    w_search = std::max(w_search, row.search.size());
  }
  std::string out = core::bold_blue.paint(padded("id", w_id) + " " + padded("category", w_category) + " " +
                                          padded("protocol", w_protocol) + " " + padded("search", w_search) + " key") +
                    "\n";
  for (const auto& row : rows) {
    out += padded(row.id, w_id) + " " + padded(row.category, w_category) + " " + padded(row.protocol, w_protocol) +
           " " + padded(row.search, w_search) + " " + key_cell(row) + "\n";
  }
  out += "\n";
  std::optional<std::size_t> wrap;
  // Width 80 gives 78; width 10 gives 8, which is raised to 20; width 0 or 1 gives 0, also raised
  // to 20.
  if (width) wrap = std::max<std::size_t>(*width >= 2 ? *width - 2 : 0, 20);
  for (const auto& note : notes(rows)) {
    const std::vector<std::string> lines = core::wrap_text(note, wrap);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Continuation lines are indented two spaces, which is why the wrap is two less than the
      // width.
      out += (i == 0 ? "" : "  ") + core::bright_black.paint(lines[i]) + "\n";
    }
  }
  return out;
}

core::Status list_sources(const core::OutputSettings& output) {
  auto folders = core::program_folders();
  if (!folders) return core::fail(std::move(folders).error());
  const core::Credentials credentials = core::load_credentials(folders->config);
  const std::vector<SourceRow> rows = source_rows(sources::source_registry(), credentials);
  // Checked before plain, so json wins when both are set.
  if (output.json) return core::print_json_document(output.color, sources_document(rows));
  const core::StyledWriter out = core::stdout_stream(output.color);
  if (output.plain) return out.write(sources_plain_text(rows));
  return out.write(sources_table_text(rows, core::output_width()));
}

}  // namespace quorvane::commands

#include "commands/inspect.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/events.h"
#include "core/fetch.h"
#include "core/format.h"
#include "core/http.h"
#include "core/output.h"
#include "core/progress.h"
#include "core/text.h"
#include "sources/huggingface.h"

namespace quorvane::commands {

namespace {

constexpr std::chrono::milliseconds page_deadline{15'000};
constexpr std::size_t label_columns = 12;

// The Hub's host as it appears in its page addresses.
std::string_view hub_host_name() {
  std::string_view host = sources::huggingface_host;
  const std::size_t scheme_end = host.find("://");
  return scheme_end == std::string_view::npos ? host : host.substr(scheme_end + 3);
}

bool is_hub_id_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  return std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Only web addresses are read: a file:// or any other scheme would read this machine instead.
bool is_web_address(std::string_view url) {
  const std::string scheme = core::lower_text(url.substr(0, 8));
  return scheme.starts_with("http://") || scheme.starts_with("https://");
}

core::FetchRequest get_request(std::shared_ptr<core::HttpAgent> agent, std::string url) {
  core::FetchRequest request;
  request.agent = std::move(agent);
  request.method = core::Method::Get;
  request.url = std::move(url);
  request.timeout = page_deadline;
  // The address may come from a page or an agent rather than the user: a cloud's metadata service,
  // which answers on a link-local address, is never asked.
  request.refuse_link_local = true;
  return request;
}

// The spinner in the animated mode; otherwise the stage line, and a hidden display in its place.
std::unique_ptr<core::ProgressDisplay> show_reading(const std::string& message) {
  const core::Settings& current = core::settings();
  if (current.progress_mode != core::ProgressMode::Animated) {
    core::emit_stage(message);
    return std::make_unique<core::ProgressDisplay>(std::nullopt, core::DrawTarget::Hidden);
  }
  auto display = std::make_unique<core::ProgressDisplay>(std::nullopt, core::DrawTarget::Stderr);
  core::ProgressStyle style = core::default_progress_style();
  const std::string layout = current.stderr_color ? fmt::format("  {{spinner:.{}}} {{msg}} {{elapsed}}", "blue")
                                                  : std::string("  {spinner} {msg} {elapsed}");
  if (auto parsed = core::parse_progress_template(layout)) style.layout = std::move(*parsed);
  style.tick_chars = current.unicode_symbols ? core::split_chars("⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏")
                                             : std::vector<std::string>{"|", "/", "-", "\\"};
  display->set_style(std::move(style));
  display->set_message(message);
  display->enable_ticker(std::chrono::milliseconds(90));
  return display;
}

std::string counted(std::size_t count, std::string_view noun) {
  return count == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", count, noun);
}

std::string join_present(const std::vector<std::optional<std::string>>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!part) continue;
    if (!out.empty()) out += "  ";
    out += *part;
  }
  return out;
}

std::string pad_right(std::string text, std::size_t width) {
  const std::size_t chars = core::char_count(text);
  if (chars < width) text.append(width - chars, ' ');
  return text;
}

std::string pad_left(const std::string& text, std::size_t width) {
  const std::size_t chars = core::char_count(text);
  return chars < width ? std::string(width - chars, ' ') + text : text;
}

std::string name_cell(const core::FileEntry& file) { return file.name.value_or("-"); }

std::optional<std::string> size_cell(const core::FileEntry& file) {
  if (file.size_bytes) return core::human_size(*file.size_bytes);
  return file.size_text;
}

std::string link(const ReportLayout& layout, const std::string& url) {
  return layout.hyperlinks ? core::osc8_hyperlink(url) : url;
}

std::string labelled(std::string_view label, std::string_view line) {
  return fmt::format("{:<{}} {}\n", label, label_columns, line);
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

std::string files_header(const std::vector<core::FileEntry>& files) {
  std::string header = counted(files.size(), "file");
  std::size_t sized = 0;
  std::uint64_t total = 0;
  for (const auto& file : files) {
    if (!file.size_bytes) continue;
    ++sized;
    total = *file.size_bytes > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + *file.size_bytes;
  }
  if (sized == 0) return header;
  if (sized == files.size()) return fmt::format("{}, {}", header, core::human_size(total));
  return fmt::format("{}, {} in the {} with a size", header, core::human_size(total), sized);
}

std::string pipe_files(const std::vector<core::FileEntry>& files, const ReportLayout& layout) {
  std::string out;
  for (const auto& file : files) {
    const std::optional<std::string> url = file.url ? std::optional(link(layout, *file.url)) : std::nullopt;
    out += labelled(out.empty() ? "files" : "",
                    join_present({file.name, file.format, size_cell(file), file.checksum, file.includes, url}));
  }
  return out;
}

std::string terminal_files(const std::vector<core::FileEntry>& files, std::size_t columns, const ReportLayout& layout) {
  const std::size_t name_width = column_width(files, name_cell).value_or(0);
  const std::size_t size_width =
      column_width(files, [](const core::FileEntry& f) { return size_cell(f).value_or(""); }).value_or(0);
  const std::size_t format_width =
      column_width(files, [](const core::FileEntry& f) { return f.format.value_or(""); }).value_or(0);
  const std::size_t needed = saturating_add(
      saturating_add(saturating_add(name_width, label_columns + 1), saturating_add(size_width, format_width)), 4);
  const bool stacked = columns < needed;

  std::vector<std::string> lines{files_header(files)};
  for (const auto& file : files) {
    const auto size = size_cell(file);
    const std::string detail = join_present(
        {size ? std::optional(pad_left(*size, size_width)) : std::nullopt, file.format, file.includes});
    if (stacked) {
      lines.push_back(name_cell(file));
      const std::string_view shown = core::trim_white_space(detail);
      if (!shown.empty()) lines.push_back("  " + std::string(shown));
    } else {
      lines.emplace_back(core::trim_white_space(pad_right(name_cell(file), name_width) + "  " + detail));
    }
    if (file.url || file.checksum) {
      const std::optional<std::string> url = file.url ? std::optional(link(layout, *file.url)) : std::nullopt;
      lines.push_back("  " + join_present({url, file.checksum}));
    }
  }
  std::string out;
  for (const auto& line : lines) out += labelled(out.empty() ? "files" : "", line);
  return out;
}

std::optional<std::string> text_property(const core::DatasetNode& node, std::string_view name) {
  const nlohmann::json* value = core::jsonld_get(node.node, name);
  return value != nullptr ? core::json_text_at(*value, "") : std::nullopt;
}

std::optional<std::string> display_property(const core::DatasetNode& node, std::string_view name) {
  return core::jsonld_text(node, core::jsonld_get(node.node, name));
}

}  // namespace

InspectError InspectError::no_markup(std::string url) { return {Kind::NoMarkup, std::move(url), {}, std::nullopt}; }

InspectError InspectError::unreachable(std::string url, core::FailureKind source) {
  return {Kind::Unreachable, std::move(url), {}, std::move(source)};
}

InspectError InspectError::certificate(std::string url, std::string hint, core::FailureKind source) {
  return {Kind::Certificate, std::move(url), std::move(hint), std::move(source)};
}

InspectError InspectError::offline() { return {Kind::Offline, {}, {}, std::nullopt}; }

InspectError InspectError::fetch(std::string url, core::FailureKind source) {
  return {Kind::Fetch, std::move(url), {}, std::move(source)};
}

std::string InspectError::display() const {
  switch (kind_) {
    case Kind::NoMarkup:
      return fmt::format(
          "{} carries no schema.org Dataset markup\n  Try:   inspect the repository's landing page rather than a file "
          "or search page",
          url_);
    case Kind::Unreachable:
      return fmt::format("cannot reach {}\n  Try:   check the address and the connection, then run it again", url_);
    case Kind::Certificate:
      return fmt::format("cannot verify the certificate of {}\n  Try:   {}", url_, hint_);
    case Kind::Offline:
      return "inspect reads the page itself, so it needs the network\n  Try:   run it again without --offline";
    case Kind::Fetch:
      return fmt::format("cannot fetch {}\n  Try:   open it in a browser to check that it is a dataset page", url_);
  }
  return {};
}

InspectError inspect_fetch_error(std::string_view url, core::FailureKind failure) {
  switch (failure.kind()) {
    case core::FailureKind::Kind::Offline:
      return InspectError::offline();
    case core::FailureKind::Kind::Unreachable:
      return InspectError::unreachable(std::string(url), std::move(failure));
    case core::FailureKind::Kind::Certificate:
      return InspectError::certificate(std::string(url), core::certificate_hint(), std::move(failure));
    default:
      return InspectError::fetch(std::string(url), std::move(failure));
  }
}

core::Error error_from_inspect(const InspectError& error) {
  std::vector<std::string> causes;
  if (error.source()) causes.push_back(error.source()->display());
  return core::Error(error.display(), std::move(causes));
}

std::optional<std::string> hub_dataset_id(std::string_view url) {
  const std::string marker = std::string(hub_host_name()) + "/datasets/";
  const std::size_t at = url.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = url.substr(at + marker.size());
  const std::size_t owner_end = rest.find_first_of("/?#");
  if (owner_end == std::string_view::npos) return std::nullopt;
  const std::string_view owner = rest.substr(0, owner_end);
  const std::string_view after = rest.substr(owner_end + 1);
  const std::string_view name = after.substr(0, after.find_first_of("/?#"));
  if (!is_hub_id_part(owner) || !is_hub_id_part(name)) return std::nullopt;
  return fmt::format("{}/{}", owner, name);
}

core::Result<core::DatasetNode, InspectError> fetch_dataset_node(std::shared_ptr<core::HttpAgent> agent,
                                                                 std::string_view url) {
  if (!is_web_address(url)) {
    return core::fail(inspect_fetch_error(url, core::offline() ? core::FailureKind::offline()
                                                               : core::FailureKind::unreachable(
                                                                     "only http and https URLs are fetched")));
  }
  if (const auto id = hub_dataset_id(url)) {
    auto answer = core::get_json(
        get_request(std::move(agent), fmt::format("{}/api/datasets/{}/croissant", sources::huggingface_host, *id)));
    if (!answer) return core::fail(inspect_fetch_error(url, std::move(answer).error()));
    return core::DatasetNode{std::move(answer).value(), {}};
  }
  auto page = core::send_with_retry(get_request(std::move(agent), std::string(url)));
  if (!page) return core::fail(inspect_fetch_error(url, std::move(page).error()));
  auto node = core::dataset_node_in_page(page.value());
  if (!node) return core::fail(InspectError::no_markup(std::string(url)));
  return std::move(*node);
}

std::string no_files_warning(std::size_t values) {
  if (values == 0) return "the page's metadata lists no files";
  if (values == 1) return "the page lists 1 file quorvane could not read";
  return fmt::format("the page lists {} files quorvane could not read", values);
}

nlohmann::json inspect_document(std::string_view url, const core::DatasetNode& node,
                                const std::vector<core::FileEntry>& files) {
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& file : files) {
    nlohmann::json object = nlohmann::json::object();
    if (file.name) object["name"] = *file.name;
    if (file.format) object["format"] = *file.format;
    if (file.size_bytes) object["size_bytes"] = *file.size_bytes;
    if (file.checksum) object["checksum"] = *file.checksum;
    if (file.url) object["url"] = *file.url;
    if (file.includes) object["includes"] = *file.includes;
    listed.push_back(std::move(object));
  }
  nlohmann::json document = nlohmann::json::object();
  document["schema"] = "quorvane-inspect/1";
  document["url"] = std::string(url);
  document["dataset"] = node.node;
  document["files"] = std::move(listed);
  return document;
}

std::string field_row_text(std::optional<std::size_t> width, std::string_view label,
                           const std::optional<std::string>& value, std::optional<std::string_view> link_to) {
  if (!value || value->empty()) return {};
  std::string out;
  for (const auto& line : core::wrap_text(*value, width)) {
    out += labelled(out.empty() ? label : "", link_to ? core::osc8_hyperlink(*link_to, line) : line);
  }
  return out;
}

std::optional<std::size_t> column_width(const std::vector<core::FileEntry>& files,
                                        const std::function<std::string(const core::FileEntry&)>& cell) {
  std::optional<std::size_t> widest;
  for (const auto& file : files) widest = std::max(widest.value_or(0), core::char_count(cell(file)));
  return widest;
}

std::string inspect_report_text(const core::DatasetNode& node, const std::vector<core::FileEntry>& files,
                                const ReportLayout& layout) {
  std::optional<std::size_t> width;
  std::optional<std::size_t> description_width;
  if (layout.columns) {
    width = std::max<std::size_t>(*layout.columns > label_columns ? *layout.columns - label_columns - 1 : 0, 20);
    description_width = std::clamp<std::size_t>(*width, 40, 80);
  }
  const auto url = text_property(node, "url");
  const auto description = text_property(node, "description");
  std::string out;
  out += field_row_text(width, "name", text_property(node, "name"));
  out += field_row_text(width, "url", url,
                        layout.hyperlinks && url ? std::optional<std::string_view>(*url) : std::nullopt);
  out += field_row_text(width, "identifier", display_property(node, "identifier"));
  out += field_row_text(width, "license", display_property(node, "license"));
  out += field_row_text(width, "creator", display_property(node, "creator"));
  out += field_row_text(width, "publisher", display_property(node, "publisher"));
  out += field_row_text(width, "modified", text_property(node, "dateModified"));
  out += field_row_text(width, "published", text_property(node, "datePublished"));
  out += field_row_text(width, "keywords", display_property(node, "keywords"));
  out += field_row_text(width, "temporal", text_property(node, "temporalCoverage"));
  out += field_row_text(width, "spatial", display_property(node, "spatialCoverage"));
  out += field_row_text(description_width, "description",
                        description ? core::clip_text(*description, core::description_limit) : std::nullopt);
  if (files.empty() || !layout.columns) {
    out += pipe_files(files, layout);
  } else {
    out += terminal_files(files, *layout.columns, layout);
  }
  return out;
}

core::Status print_inspect(bool json, core::ColorChoice color, std::string_view url, const core::DatasetNode& node,
                           const std::vector<core::FileEntry>& files) {
  if (json) return core::print_json_document(color, inspect_document(url, node, files));
  const ReportLayout layout{core::output_width(), core::stdout_hyperlinks(color)};
  return core::stdout_stream(color).write(inspect_report_text(node, files, layout));
}

core::Status run_inspect(const cli::Inspect& inspect, const core::OutputSettings& output) {
  // Set before the agent exists so that no request can leave the process.
  if (inspect.offline) core::settings_for_startup().offline.store(true);
  std::shared_ptr<core::HttpAgent> agent = core::build_agent();
  auto reading = show_reading(fmt::format("reading {}", inspect.url));
  auto found = fetch_dataset_node(std::move(agent), inspect.url);
  // Cleared whatever happened, so no spinner line is left above the report or the error.
  reading->finish_and_clear();
  reading.reset();
  if (!found) return core::fail(error_from_inspect(found.error()));

  core::DatasetNode& node = found.value();
  core::sanitize_jsonld(node.node);
  for (auto& element : node.graph) core::sanitize_jsonld(element);

  const auto values = core::collect_distributions(node);
  std::vector<core::FileEntry> files;
  std::size_t at = 0;
  while (auto file = core::read_distribution_file(node, values, at)) files.push_back(std::move(*file));
  if (files.empty()) core::print_warning(no_files_warning(values.size()));

  return print_inspect(output.json, output.color, inspect.url, node, files);
}

}  // namespace quorvane::commands

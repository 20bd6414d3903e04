/*
 * Implements inspect. fetch_dataset_node turns a web address into a schema.org Dataset node: for a
 * Hub dataset it takes the Croissant document from the Hub's API, and otherwise it reads the
 * markup out of the fetched page under a memory bound. run_inspect sanitizes the node, clips its
 * name and hands a FileWalk over its distributions to one of two writers: write_inspect_report
 * prints labelled rows, with files laid out for a terminal or a pipe, and write_inspect_document
 * streams a JSON document member by member. Both writers gather output through Chunked, which
 * batches pieces to a ReportSink. Failures become InspectError values and then a core::Error with
 * at most one cause.
 */
#include "commands/inspect.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <utility>

#include "core/events.h"
#include "core/fetch.h"
#include "core/format.h"
#include "core/http.h"
#include "core/machine_limits.h"
#include "core/net_library.h"
#include "core/output.h"
#include "core/progress.h"
#include "core/text.h"
#include "sources/huggingface.h"

namespace quorvane::commands {

namespace {

// Each page or API request gives up after 15 seconds.
constexpr std::chrono::milliseconds page_deadline{15'000};
// Row labels take 12 columns plus a separating space, so values start at column 13. The width
// arithmetic below subtracts label_columns + 1 for that reason.
constexpr std::size_t label_columns = 12;

// The Hub's host as it appears in its page addresses.
std::string_view hub_host_name() {
  std::string_view host = sources::huggingface_host;
  const std::size_t scheme_end = host.find("://");
  return scheme_end == std::string_view::npos ? host : host.substr(scheme_end + 3);
}

bool is_hub_id_part(std::string_view part) {
  // A part must be non-empty, must not be "." or "..", and may hold only ASCII letters, digits,
  // dot, underscore and hyphen. This lets it be placed in the API path as it stands.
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

core::FetchRequest page_request(std::shared_ptr<core::HttpAgent> agent, std::string url) {
  // The address may come from a page or an agent rather than the user: a cloud's metadata service,
  // which answers on a link-local address, is never asked.
  return core::get_request(std::move(agent), std::move(url), page_deadline, core::LinkLocal::Always);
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
  // A template that fails to parse leaves the default layout in place.
  if (auto parsed = core::parse_progress_template(layout)) style.layout = std::move(*parsed);
  style.tick_chars =
      current.unicode_symbols ? core::split_chars("⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏") : std::vector<std::string>{"|", "/", "-", "\\"};
  display->set_style(std::move(style));
  display->set_message(message);
  // The spinner is redrawn every 90 ms until finish_and_clear is called.
  display->enable_ticker(std::chrono::milliseconds(90));
  return display;
}

std::string counted(std::size_t count, std::string_view noun) {
  // A count of 1 gives "1 file"; any other count, zero included, takes an s, as in "0 files" or "3
  // files".
  return count == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", count, noun);
}

// Absent parts are skipped without leaving a gap: {a, none, c} gives "a  c".
std::string join_present(const std::vector<std::optional<std::string>>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!part) continue;
    if (!out.empty()) out += "  ";
    out += *part;
  }
  return out;
}

// Widths are counted with core::char_count rather than in bytes, so multibyte names line up. Text
// already at or past the width is left alone.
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

// A byte count, when the page gives one, is shown through human_size; otherwise the page's own
// size text is used, if there is any.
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

// Clamps at the largest size_t instead of wrapping, so huge column widths still compare as too
// wide.
std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// Output gathered into pieces of this size before it is written, so that a million files are not
// a million writes.
constexpr std::size_t sink_chunk = std::size_t{64} << 10;

// Chunked holds a reference to the sink, which must outlive it. Text accumulates until there is 64
// KiB of it, then goes to the sink in one call. After the first failing call that status is kept
// and later text is dropped. finish sends whatever remains below the threshold and returns the
// status.
class Chunked {
 public:
  explicit Chunked(const ReportSink& sink) : sink_(sink) {}
  // False once a write failed; nothing more is written then.
  bool add(std::string_view text) {
    if (!status_) return false;
    buffer_.append(text);
    if (buffer_.size() >= sink_chunk) flush();
    return static_cast<bool>(status_);
  }
  core::Status finish() {
    flush();
    return std::move(status_);
  }

 private:
  void flush() {
    if (status_ && !buffer_.empty()) status_ = sink_(buffer_);
    buffer_.clear();
  }

  const ReportSink& sink_;
  std::string buffer_;
  core::Status status_;
};

// What the terminal form needs of all files before it shows the first.
struct FilesSummary {
  std::size_t count = 0;
  // Counts the files that state a byte count; total sums only those files.
  std::size_t sized = 0;
  std::uint64_t total = 0;
  // The widest name, size and format cells, in characters, used to align the columns.
  std::size_t name_width = 0;
  std::size_t size_width = 0;
  std::size_t format_width = 0;
};

FilesSummary summarize(const FileWalk& files) {
  FilesSummary summary;
  files([&](const core::FileEntry& file) {
    ++summary.count;
    summary.name_width = std::max(summary.name_width, core::char_count(name_cell(file)));
    summary.size_width = std::max(summary.size_width, core::char_count(size_cell(file).value_or("")));
    summary.format_width = std::max(summary.format_width, core::char_count(file.format.value_or("")));
    if (file.size_bytes) {
      ++summary.sized;
      // Saturates at the largest uint64 rather than overflowing.
      summary.total = *file.size_bytes > std::numeric_limits<std::uint64_t>::max() - summary.total
                          ? std::numeric_limits<std::uint64_t>::max()
                          : summary.total + *file.size_bytes;
    }
    // Never stops early, because the summary needs every file.
    return true;
  });
  return summary;
}

std::string files_header(const FilesSummary& summary) {
  std::string header = counted(summary.count, "file");
  // With no sizes the header is just the count, as in "3 files". With all files sized it adds the
  // total. With some sized it reads like "3 files, <total> in the 2 with a size", so a partial
  // total is not read as the whole.
  if (summary.sized == 0) return header;
  if (summary.sized == summary.count) return fmt::format("{}, {}", header, core::human_size(summary.total));
  return fmt::format("{}, {} in the {} with a size", header, core::human_size(summary.total), summary.sized);
}

// The pipe form prints one line per file, fields joined by two spaces, with the "files" label on
// the first line only. Returning add's result stops the walk once a write has failed.
void pipe_files(const FileWalk& files, const ReportLayout& layout, Chunked& out) {
  bool first = true;
  files([&](const core::FileEntry& file) {
    const std::optional<std::string> url = file.url ? std::optional(link(layout, *file.url)) : std::nullopt;
    const bool written =
        out.add(labelled(first ? "files" : "",
                         join_present({file.name, file.format, size_cell(file), file.checksum, file.includes, url})));
    first = false;
    return written;
  });
}

void terminal_files(const FileWalk& files, std::size_t columns, const ReportLayout& layout, Chunked& out) {
  // The files are walked twice, once to measure and once to print, so the walk must be repeatable.
  const FilesSummary summary = summarize(files);
  if (summary.count == 0) return;
  // The width a one-line row needs: name, label column and space, size, format and four separating
  // spaces. For example, with names 30, sizes 8 and formats 4, the need is 30 + 13 + 12 + 4 = 59,
  // so a 50-column terminal stacks.
  const std::size_t needed = saturating_add(saturating_add(saturating_add(summary.name_width, label_columns + 1),
                                                           saturating_add(summary.size_width, summary.format_width)),
                                            4);
  const bool stacked = columns < needed;

  if (!out.add(labelled("files", files_header(summary)))) return;
  const auto line = [&](std::string_view text) { return out.add(labelled("", text)); };
  files([&](const core::FileEntry& file) {
    const auto size = size_cell(file);
    const std::string detail = join_present(
        {size ? std::optional(pad_left(*size, summary.size_width)) : std::nullopt, file.format, file.includes});
    bool written = true;
    if (stacked) {
      // When stacked, the name goes on its own line and the size, format and includes are indented
      // below it; that second line is left out when all three are absent.
      written = line(name_cell(file));
      const std::string_view shown = core::trim_white_space(detail);
      if (written && !shown.empty()) written = line("  " + std::string(shown));
    } else {
      // Trimmed so that a file with no details leaves no trailing padding.
      written = line(core::trim_white_space(pad_right(name_cell(file), summary.name_width) + "  " + detail));
    }
    // The address and checksum, when present, get a further indented line of their own in both
    // layouts.
    if (written && (file.url || file.checksum)) {
      const std::optional<std::string> url = file.url ? std::optional(link(layout, *file.url)) : std::nullopt;
      written = line("  " + join_present({url, file.checksum}));
    }
    return written;
  });
}

// The serializer of the JSON library, writing into the report's chunks: the same bytes as the
// whole tree's dump, without the tree or the text being held whole.
class ChunkAdapter : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit ChunkAdapter(Chunked& out) : out_(out) {}
  // Every piece goes through Chunked, so the serializer's output is batched into the same 64 KiB
  // writes as the rest of the report.
  void write_character(char c) override { out_.add(std::string_view(&c, 1)); }
  void write_characters(const char* s, std::size_t length) override { out_.add(std::string_view(s, length)); }

 private:
  Chunked& out_;
};

void dump_value(const nlohmann::json& value, bool pretty, unsigned indent, Chunked& out) {
  // Invalid UTF-8 in strings is replaced rather than raising an error, and non-ASCII is written as
  // it is. `indent` is the column the value starts at, so nested members line up inside the
  // hand-written outer object.
  nlohmann::detail::serializer<nlohmann::json> serializer(std::make_shared<ChunkAdapter>(out), ' ',
                                                          nlohmann::json::error_handler_t::replace);
  serializer.dump(value, pretty, false, 2, indent);
}

std::optional<std::string> text_property(const core::DatasetNode& node, std::string_view name) {
  const nlohmann::json* value = core::jsonld_get(node.node, name);
  // text_property reads the property's value as text through json_text_at. display_property
  // instead passes it to jsonld_text with the node, which is the reading the report uses where a
  // value may be a list.
  return value != nullptr ? core::json_text_at(*value, "") : std::nullopt;
}

std::optional<std::string> display_property(const core::DatasetNode& node, std::string_view name) {
  return core::jsonld_text(node, core::jsonld_get(node.node, name));
}

// One file in the document: only the fields the page states.
nlohmann::json file_object(const core::FileEntry& file) {
  nlohmann::json object = nlohmann::json::object();
  // Fields the page does not state are left out rather than written as null.
  if (file.name) object["name"] = *file.name;
  if (file.format) object["format"] = *file.format;
  if (file.size_bytes) object["size_bytes"] = *file.size_bytes;
  if (file.checksum) object["checksum"] = *file.checksum;
  if (file.url) object["url"] = *file.url;
  if (file.includes) object["includes"] = *file.includes;
  return object;
}

}  // namespace

// Each factory fills the kind, address, hint and source. Only the unreachable, certificate, fetch
// and machine kinds keep the underlying failure, and only certificate and too_large set the hint.
InspectError InspectError::no_markup(std::string url) { return {Kind::NoMarkup, std::move(url), {}, std::nullopt}; }

InspectError InspectError::unreachable(std::string url, core::FailureKind source) {
  return {Kind::Unreachable, std::move(url), {}, std::move(source)};
}

InspectError InspectError::certificate(std::string url, std::string hint, core::FailureKind source) {
  return {Kind::Certificate, std::move(url), std::move(hint), std::move(source)};
}

InspectError InspectError::too_large(std::string url, std::string bound) {
  return {Kind::TooLarge, std::move(url), std::move(bound), std::nullopt};
}

InspectError InspectError::offline() { return {Kind::Offline, {}, {}, std::nullopt}; }

InspectError InspectError::fetch(std::string url, core::FailureKind source) {
  return {Kind::Fetch, std::move(url), {}, std::move(source)};
}

InspectError InspectError::machine(std::string url, core::FailureKind source) {
  return {Kind::Machine, std::move(url), {}, std::move(source)};
}

// Always two lines: what failed, then a "Try:" suggestion. The Machine case reads source_, which
// the machine factory always sets.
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
    case Kind::TooLarge:
      return fmt::format("the metadata of {} is too large to read\n  Try:   open it in a browser to see its files",
                         url_);
    case Kind::Machine:
      return fmt::format("cannot fetch {}\n  Try:   {}", url_, core::machine_hint(source_->resource()));
  }
  return {};
}

std::optional<std::string> InspectError::cause() const {
  // For TooLarge the hint holds the bound that was exceeded and serves as the cause. Other kinds
  // give the underlying failure's text when there is one, and offline and no-markup errors give
  // none.
  if (kind_ == Kind::TooLarge) return hint_;
  if (source_) return source_->display();
  return std::nullopt;
}

std::size_t page_metadata_ceiling(std::size_t page_bytes) {
  // A tree costs a few times its text (about eight for lists of small objects), so the floor lets
  // every page of ordinary size through whole; past it, a page may take three times its size.
  constexpr std::size_t floor = std::size_t{48} << 20;
  // The page is tripled unless tripling would overflow, in which case the page size itself is
  // used. A 10 MiB page gets 30 MiB, raised to the 48 MiB floor; a 20 MiB page gets 60 MiB. Either
  // result is capped at answer_memory_limit.
  const std::size_t scaled = page_bytes > std::numeric_limits<std::size_t>::max() / 3 ? page_bytes : page_bytes * 3;
  return std::min(std::max(floor, scaled), core::answer_memory_limit);
}

InspectError inspect_fetch_error(std::string_view url, core::FailureKind failure) {
  // An offline error keeps neither the address nor the failure. Any kind not listed becomes a
  // generic fetch error.
  switch (failure.kind()) {
    case core::FailureKind::Kind::Offline:
      return InspectError::offline();
    case core::FailureKind::Kind::Unreachable:
      return InspectError::unreachable(std::string(url), std::move(failure));
    case core::FailureKind::Kind::Certificate:
      return InspectError::certificate(std::string(url), core::certificate_hint(), std::move(failure));
    case core::FailureKind::Kind::Machine:
      return InspectError::machine(std::string(url), std::move(failure));
    default:
      return InspectError::fetch(std::string(url), std::move(failure));
  }
}

core::Error error_from_inspect(const InspectError& error) {
  std::vector<std::string> causes;
  if (auto cause = error.cause()) causes.push_back(std::move(*cause));
  // The display text becomes the message, and at most one cause is attached.
  return core::Error(error.display(), std::move(causes));
}

std::optional<std::string> hub_dataset_id(std::string_view url) {
  // Trace: ".../datasets/alice/squad?x=1" gives rest "alice/squad?x=1", owner "alice", name
  // "squad" and id "alice/squad". An address that ends at the owner, with no / ? or # after it, is
  // not a dataset id.
  const std::string marker = std::string(hub_host_name()) + "/datasets/";
  const std::size_t at = url.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = url.substr(at + marker.size());
  const std::size_t owner_end = rest.find_first_of("/?#");
  if (owner_end == std::string_view::npos) return std::nullopt;
  const std::string_view owner = rest.substr(0, owner_end);
  const std::string_view after = rest.substr(owner_end + 1);
  // The name runs to the next / ? or #, or to the end. An empty name then fails the part check.
  const std::string_view name = after.substr(0, after.find_first_of("/?#"));
  if (!is_hub_id_part(owner) || !is_hub_id_part(name)) return std::nullopt;
  return fmt::format("{}/{}", owner, name);
}

core::Result<core::DatasetNode, InspectError> fetch_dataset_node(std::shared_ptr<core::HttpAgent> agent,
                                                                 std::string_view url) {
  // A non-web address is refused before any request is made. It is reported as offline when
  // offline mode is on, so the user is told to drop --offline, and as unreachable otherwise.
  if (!is_web_address(url)) {
    return core::fail(inspect_fetch_error(
        url, core::offline() ? core::FailureKind::offline()
                             : core::FailureKind::unreachable("only http and https URLs are fetched")));
  }
  // Hub dataset addresses skip page scraping: the dataset's Croissant document from the Hub API is
  // taken whole as the node, with an empty graph.
  if (const auto id = hub_dataset_id(url)) {
    auto answer = core::get_json(
        page_request(std::move(agent), fmt::format("{}/api/datasets/{}/croissant", sources::huggingface_host, *id)));
    if (!answer) return core::fail(inspect_fetch_error(url, std::move(answer).error()));
    return core::DatasetNode{std::move(answer).value(), {}};
  }
  auto page = core::send_with_retry(page_request(std::move(agent), std::string(url)));
  if (!page) return core::fail(inspect_fetch_error(url, std::move(page).error()));
  // The command runs alone, so what the answers' pool has left (the page itself is charged to it)
  // is this page's to take, up to its own ceiling.
  const core::MemoryPool& answers = core::answer_pool();
  // The bound is the smaller of the page's ceiling and what the answers pool has left. The inner
  // min keeps the subtraction from wrapping if in_use were above the limit.
  core::MemoryPool page_pool(std::min(page_metadata_ceiling(page.value().size()),
                                      answers.limit() - std::min(answers.limit(), answers.in_use())));
  // The charge starts at zero, so the page's parse is measured against page_pool alone.
  core::AnswerCharge charge(page_pool, 0);
  auto read = core::dataset_node_in_page(page.value(), charge);
  if (read.over_bound) {
    // The pool's own words speak of a search; a page is refused for the memory it alone would take.
    const bool memory = *read.over_bound == core::answers_over_pool_text();
    return core::fail(InspectError::too_large(
        std::string(url),
        memory ? fmt::format("its metadata would take more than {} MiB of memory", page_pool.limit() >> 20)
               : std::move(*read.over_bound)));
  }
  // A page read within its bounds but holding no Dataset node is reported as lacking markup.
  if (!read.node) return core::fail(InspectError::no_markup(std::string(url)));
  return std::move(*read.node);
}

std::string no_files_warning(std::size_t values) {
  // values counts the distribution entries: zero means the metadata lists none, while any other
  // count means entries existed but none could be read as a file.
  if (values == 0) return "the page's metadata lists no files";
  if (values == 1) return "the page lists 1 file quorvane could not read";
  return fmt::format("the page lists {} files quorvane could not read", values);
}

std::string field_row_text(std::optional<std::size_t> width, std::string_view label,
                           const std::optional<std::string>& value, std::optional<std::string_view> link_to) {
  // An absent or empty value prints no row at all.
  if (!value || value->empty()) return {};
  std::string out;
  for (const auto& line : core::wrap_text(*value, width)) {
    // Only the first wrapped line carries the label. With a link target, each wrapped line becomes
    // its own hyperlink to that same target.
    out += labelled(out.empty() ? label : "", link_to ? core::osc8_hyperlink(*link_to, line) : line);
  }
  return out;
}

std::optional<std::size_t> column_width(const std::vector<core::FileEntry>& files,
                                        const std::function<std::string(const core::FileEntry&)>& cell) {
  std::optional<std::size_t> widest;
  // Returns nullopt when there are no files, and otherwise the widest cell in characters.
  for (const auto& file : files) widest = std::max(widest.value_or(0), core::char_count(cell(file)));
  return widest;
}

FileWalk walk_files(const std::vector<core::FileEntry>& files) {
  // The vector is captured by reference, so it must outlive every call of the walk. A visitor that
  // returns false ends the walk early.
  return [&files](const FileVisit& visit) {
    for (const auto& file : files) {
      if (!visit(file)) return;
    }
  };
}

FileWalk walk_files(const core::DatasetNode& node, const std::vector<const nlohmann::json*>& values) {
  // at is local to each call, so every walk starts again from the first value. The walk ends when
  // read_distribution_file returns nothing or the visitor returns false. node and values are
  // captured by reference and must outlive the walk.
  return [&node, &values](const FileVisit& visit) {
    std::size_t at = 0;
    while (auto file = core::read_distribution_file(node, values, at)) {
      if (!visit(*file)) return;
    }
  };
}

std::optional<std::string> shown_name(std::optional<std::string> name) {
  // Names longer than description_limit characters are clipped for display; shorter ones pass
  // through unchanged.
  if (name && core::char_count(*name) > core::description_limit) return core::clip_text(*name, core::description_limit);
  return name;
}

void clip_long_name(nlohmann::json& node) {
  if (!node.is_object()) return;
  // Both the plain and the prefixed key are checked, and non-string values are left untouched.
  for (const char* key : {"name", "schema:name"}) {
    const auto found = node.find(key);
    if (found == node.end() || !found->is_string()) continue;
    const std::string& text = found->get_ref<const std::string&>();
    if (core::char_count(text) > core::description_limit) {
      *found = core::clip_text(text, core::description_limit).value_or("");
    }
  }
}

core::Status write_inspect_document(std::string_view url, const core::DatasetNode& node, const FileWalk& files,
                                    bool pretty, const ReportSink& sink) {
  Chunked out(sink);
  // The members in byte order of their keys, as the document's tree would print them.
  const std::string_view open_member = pretty ? "\n  " : "";
  const std::string_view colon = pretty ? ": " : ":";
  const auto member = [&](std::string_view key, bool first) {
    out.add(first ? "{" : ",");
    out.add(open_member);
    out.add(fmt::format("\"{}\"{}", key, colon));
  };
  member("dataset", true);
  dump_value(node.node, pretty, 2, out);
  member("files", false);
  bool any = false;
  // Each file is serialized on its own at indent 4, inside the brackets written here. Returning
  // add's result stops the walk after a failed write.
  files([&](const core::FileEntry& file) {
    nlohmann::json object = file_object(file);
    out.add(any ? "," : "[");
    if (pretty) out.add("\n    ");
    any = true;
    dump_value(object, pretty, 4, out);
    return out.add("");
  });
  // No files gives "[]"; otherwise the array is closed, on its own line when pretty.
  out.add(!any ? "[]" : pretty ? "\n  ]" : "]");
  member("schema", false);
  dump_value("quorvane-inspect/1", pretty, 2, out);
  member("url", false);
  dump_value(std::string(url), pretty, 2, out);
  out.add(pretty ? "\n}\n" : "}\n");
  return out.finish();
}

core::Status write_inspect_report(const core::DatasetNode& node, const FileWalk& files, const ReportLayout& layout,
                                  const ReportSink& sink) {
  std::optional<std::size_t> width;
  std::optional<std::size_t> description_width;
  if (layout.columns) {
    // Values get the width left after the label column, at least 20, and descriptions wrap between
    // 40 and 80. At 100 columns values get 87 and the description 80; at 50 columns values get 37
    // and the description 40. Without columns nothing wraps.
    width = std::max<std::size_t>(*layout.columns > label_columns ? *layout.columns - label_columns - 1 : 0, 20);
    description_width = std::clamp<std::size_t>(*width, 40, 80);
  }
  const auto url = text_property(node, "url");
  // Read as the other rows read theirs, so a description given as a list (as Dataverse gives it) is
  // shown too; the display text is clean already.
  auto description = display_property(node, "description");
  Chunked out(sink);
  out.add(field_row_text(width, "name", shown_name(text_property(node, "name"))));
  out.add(field_row_text(width, "url", url,
                         layout.hyperlinks && url ? std::optional<std::string_view>(*url) : std::nullopt));
  out.add(field_row_text(width, "identifier", display_property(node, "identifier")));
  out.add(field_row_text(width, "license", display_property(node, "license")));
  out.add(field_row_text(width, "creator", display_property(node, "creator")));
  out.add(field_row_text(width, "publisher", display_property(node, "publisher")));
  out.add(field_row_text(width, "modified", text_property(node, "dateModified")));
  out.add(field_row_text(width, "published", text_property(node, "datePublished")));
  out.add(field_row_text(width, "keywords", display_property(node, "keywords")));
  out.add(field_row_text(width, "temporal", text_property(node, "temporalCoverage")));
  out.add(field_row_text(width, "spatial", display_property(node, "spatialCoverage")));
  out.add(field_row_text(
      description_width, "description",
      description ? core::clip_cleaned_text(std::move(*description), core::description_limit) : std::nullopt));
  // Having no column count means a pipe, which gets the one-line-per-file form; a terminal gets
  // the aligned form.
  if (!layout.columns) {
    pipe_files(files, layout, out);
  } else {
    terminal_files(files, *layout.columns, layout, out);
  }
  return out.finish();
}

namespace {

core::Status print_report(bool json, core::ColorChoice color, std::string_view url, const core::DatasetNode& node,
                          const FileWalk& files) {
  const core::StyledWriter writer = core::stdout_stream(color);
  const ReportSink sink = [&writer](std::string_view piece) { return writer.write(piece); };
  // JSON is indented only when stdout is a terminal; when piped it is compact.
  if (json) return write_inspect_document(url, node, files, isatty(STDOUT_FILENO) == 1, sink);
  return write_inspect_report(node, files, {core::output_width(), core::stdout_hyperlinks(color)}, sink);
}

}  // namespace

core::Status run_inspect(const cli::Inspect& inspect, const core::OutputSettings& output) {
  // Set before the agent exists so that no request can leave the process.
  if (inspect.offline) core::settings_for_startup().offline.store(true);
  std::shared_ptr<core::HttpAgent> agent = core::build_agent();
  // In non-animated modes this emits a stage line and returns a hidden display, so the clearing
  // below works in every mode.
  auto reading = show_reading(fmt::format("reading {}", inspect.url));
  auto found = fetch_dataset_node(std::move(agent), inspect.url);
  // Cleared whatever happened, so no spinner line is left above the report or the error.
  reading->finish_and_clear();
  reading.reset();
  if (!found) {
    // Not the page's fault nor the connection's: what is missing is this machine's.
    if (core::net_library_failed()) return core::fail(core::net_library_error());
    return core::fail(error_from_inspect(found.error()));
  }

  core::DatasetNode& node = found.value();
  // Both the node and each element of its graph are sanitized before anything is shown or written.
  core::sanitize_jsonld(node.node);
  for (auto& element : node.graph) core::sanitize_jsonld(element);

  // The name is clipped in the tree itself, so the JSON document carries the shortened name too.
  clip_long_name(node.node);

  const auto values = core::collect_distributions(node);
  const FileWalk files = walk_files(node, values);
  bool any = false;
  // This probe walk stops at the first file. It only decides whether to warn; the report is
  // printed either way.
  files([&any](const core::FileEntry&) {
    any = true;
    return false;
  });
  if (!any) core::print_warning(no_files_warning(values.size()));

  return print_report(output.json, output.color, inspect.url, node, files);
}

}  // namespace quorvane::commands

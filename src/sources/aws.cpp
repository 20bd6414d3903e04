/*
 * read_aws_catalog cuts the page fetched by list_aws at each `<div id="` and passes the text up to
 * the next marker to aws_block_to_dataset. Only blocks whose id is followed by class="dataset" and
 * that hold a heading link become records. The id gives the record's path under the registry host,
 * the link text its title, and the first paragraph that says something its description. A block
 * failing any check is skipped without error; only a page with no records fails.
 */
#include "sources/aws.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/run_context.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::sources {

namespace {

constexpr std::string_view block_marker = "<div id=\"";
constexpr std::string_view heading_link = "<h3><a href=\"";

bool has_letter_or_digit(std::string_view text) {
  // next_scalar moves at past one scalar on each call, which is what ends the loop.
  for (std::size_t at = 0; at < text.size();) {
    if (core::is_alphanumeric(core::next_scalar(text, at))) return true;
  }
  return false;
}

// The first paragraph that says something: a badge, a lone link or an empty paragraph says
// nothing about the dataset.
std::optional<std::string_view> first_paragraph(std::string_view text) {
  auto at = text.find("<p>");
  while (at != std::string_view::npos) {
    // Each piece runs from just after one "<p>" to the next "<p>"; a piece holding no "</p>" is
    // skipped.
    const std::size_t start = at + 3;
    const auto next = text.find("<p>", start);
    const std::string_view piece = text.substr(start, next == std::string_view::npos ? next : next - start);
    at = next;
    const auto end = piece.find("</p>");
    if (end == std::string_view::npos) continue;
    const std::string_view paragraph = core::trim_white_space(piece.substr(0, end));
    // A paragraph that opens with a span is taken for a badge.
    if (paragraph.size() > 4 && paragraph.starts_with("<span")) continue;
    if (paragraph.starts_with("<a ") && paragraph.ends_with("</a>")) continue;
    // Text that has no letter or digit once cleaned, such as an empty paragraph or bare
    // punctuation, is skipped.
    if (!has_letter_or_digit(core::clean_text(paragraph))) continue;
    return paragraph;
  }
  return std::nullopt;
}

}  // namespace

core::FetchRequest aws_request(std::shared_ptr<core::HttpAgent> agent) {
  return catalog_request(std::move(agent), fmt::format("{}/", aws_registry_host));
}

std::optional<core::Dataset> aws_block_to_dataset(std::string_view block) {
  // The block starts just after the marker, so the id runs to the first quote: for `abc"
  // class="dataset">` the id is "abc".
  const auto quote = block.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  const std::string_view id = block.substr(0, quote);
  const std::string_view rest = block.substr(quote + 1);
  // Leading white space before the class attribute is allowed.
  if (!core::trim_white_space(rest).starts_with("class=\"dataset\"")) return std::nullopt;

  const auto link = rest.find(heading_link);
  if (link == std::string_view::npos) return std::nullopt;
  // The search for the closing tag starts at the heading link, so an earlier "</a>" in the block
  // is not taken.
  const auto close = rest.find("</a>", link);
  if (close == std::string_view::npos) return std::nullopt;
  // The '>' that ends the link's opening tag; the heading's own tag lies before the marker's end.
  const auto open_end = rest.find('>', link + heading_link.size());
  if (open_end == std::string_view::npos || open_end > close) return std::nullopt;
  // The title is the text between the link's opening tag and "</a>", taken as it stands in the
  // markup.
  const std::string_view title = rest.substr(open_end + 1, close - open_end - 1);

  core::Dataset dataset = core::new_dataset(title, fmt::format("{}/{}/", aws_registry_host, id));
  // The paragraph search runs over the rest of the block, so it may find paragraphs after the
  // heading.
  if (const auto paragraph = first_paragraph(rest)) {
    dataset = core::set_description(std::move(dataset), std::string(*paragraph));
  }
  return core::finish_dataset(std::move(dataset));
}

SourceAnswer read_aws_catalog(std::string_view page) {
  std::vector<core::Dataset> records;
  auto at = page.find(block_marker);
  while (at != std::string_view::npos) {
    const std::size_t start = at + block_marker.size();
    const auto next = page.find(block_marker, start);
    const std::string_view block = page.substr(start, next == std::string_view::npos ? next : next - start);
    if (auto record = aws_block_to_dataset(block)) records.push_back(std::move(*record));
    at = next;
  }
  // An empty record list fails as Shape, which signals a changed page layout and not an empty
  // registry.
  if (records.empty()) return core::fail(core::FailureKind::shape("no dataset blocks on the registry page"));
  return records;
}

SourceAnswer list_aws(const core::SourceContext& context) {
  return ask_page(aws_request(context.agent), read_aws_catalog);
}

}  // namespace quorvane::sources

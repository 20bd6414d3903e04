/*
 * Builds the TensorFlow Datasets catalogue from one HTML page, cut at fixed text markers: after
 * the first all_datasets marker the page splits into sections at each data-text attribute, each
 * section's list splits at each catalogue link, and each link gives a name. list_tfds fetches the
 * page with the catalogue deadline and hands it to read_tfds_catalog.
 */
#include "sources/tfds.h"

#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/fetch.h"
#include "core/run_context.h"
#include "core/text.h"

namespace quorvane::sources {

namespace {

constexpr std::string_view listing_marker = "\"all_datasets\"";
constexpr std::string_view section_marker = "data-text=\"";
constexpr std::string_view link_marker = "href=\"/datasets/catalog/";
constexpr std::string_view no_listing = "no All Datasets listing on the overview page";

// The pieces of a text after each occurrence of a marker, each up to the next occurrence; what
// comes before the first is not a piece.
std::vector<std::string_view> pieces_after(std::string_view text, std::string_view marker) {
  std::vector<std::string_view> pieces;
  auto at = text.find(marker);
  while (at != std::string_view::npos) {
    const std::size_t start = at + marker.size();
    const auto next = text.find(marker, start);
    // With no later marker, next is npos and the piece runs to the text's end. Example: "xAyAz"
    // with marker "A" gives "y" and "z".
    pieces.push_back(text.substr(start, next == std::string_view::npos ? next : next - start));
    at = next;
  }
  return pieces;
}

// Catalogue names are lower-case words joined by underscores; anything else is a link to
// something other than a dataset.
bool is_dataset_name(std::string_view name) {
  // "overview" is the page being read, whose path also starts with the link marker; it and any
  // name with a character outside lower-case letters, digits and underscore, such as a hyphen or a
  // slash, are refused.
  if (name.empty() || name == "overview") return false;
  return name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string_view::npos;
}

}  // namespace

core::FetchRequest tfds_request(std::shared_ptr<core::HttpAgent> agent) {
  return catalog_request(std::move(agent), fmt::format("{}/datasets/catalog/overview", tfds_host));
}

SourceAnswer read_tfds_catalog(std::string_view page) {
  const auto listing = page.find(listing_marker);
  if (listing == std::string_view::npos) return core::fail(core::FailureKind::shape(std::string(no_listing)));

  std::vector<std::string_view> names;
  std::unordered_map<std::string_view, std::vector<std::string_view>> sections_of;
  for (const std::string_view piece : pieces_after(page.substr(listing + listing_marker.size()), section_marker)) {
    const auto quote = piece.find('"');
    if (quote == std::string_view::npos) continue;
    const std::string_view section = piece.substr(0, quote);
    std::string_view list = piece.substr(quote + 1);
    // Without this cut, links after the list and before the next section would count for this one.
    if (const auto end = list.find("</ul>"); end != std::string_view::npos) list = list.substr(0, end);
    for (const std::string_view link : pieces_after(list, link_marker)) {
      const auto end = link.find('"');
      if (end == std::string_view::npos) continue;
      const std::string_view name = link.substr(0, end);
      if (!is_dataset_name(name)) continue;
      // A name seen again adds its section to the first record instead of making another. Example:
      // "abc" under "Image" and "Uncategorized", then "xyz_1" under "Uncategorized": two records,
      // "abc" described as "Image", "xyz_1" with no description.
      auto [at, fresh] = sections_of.try_emplace(name);
      if (fresh) names.push_back(name);
      if (section != "Uncategorized") at->second.push_back(section);
    }
  }

  std::vector<core::Dataset> records;
  records.reserve(names.size());
  for (const std::string_view name : names) {
    core::Dataset dataset = core::new_dataset(name, fmt::format("{}/datasets/catalog/{}", tfds_host, name));
    const auto& sections = sections_of[name];
    if (!sections.empty()) {
      std::string joined;
      for (const std::string_view section : sections) {
        if (!joined.empty()) joined += ", ";
        joined += section;
      }
      dataset.description = core::clip_text(joined, core::description_limit);
    }
    if (auto record = core::finish_dataset(std::move(dataset))) records.push_back(std::move(*record));
  }
  // A page with the listing marker but no usable link fails the same way as one without it.
  if (records.empty()) return core::fail(core::FailureKind::shape(std::string(no_listing)));
  return records;
}

SourceAnswer list_tfds(const core::SourceContext& context) {
  return ask_page(tfds_request(context.agent), read_tfds_catalog);
}

}  // namespace quorvane::sources

#pragma once

// STAC collections listings: a whole catalogue read page by page, searched later on disk.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "core/json_read.h"
#include "sources/source.h"

namespace quorvane::sources {

// A STAC listing is asked for this many collections per page, and for at most this many pages.
inline constexpr std::size_t stac_page_size = 1000;
inline constexpr std::size_t stac_page_limit = 50;

// Walks the elements of one page's "collections" array.
struct StacCollections {
  const nlohmann::json::array_t* elements = nullptr;
  const StacConfig* config = nullptr;
  std::size_t next = 0;
};

// One step of the walk: the next collection that makes a record; nothing when the elements end.
// A collection without an id, or whose record fails the builder, is passed over.
std::optional<core::Dataset> read_stac_collection(StacCollections& scan);

// How a listing page's "collections" are read as a stream: each collection that makes a record (as
// read_stac_collection would give it) is appended to `catalog` as soon as it is whole, and the
// catalogue is first made room for at least as many more records as the page lists collections
// long enough to hold an id, when the answers' pool grants it. A page with two "collections"
// members keeps the records of the last, as its tree would.
core::ItemsStream stac_collections_stream(const StacConfig& config, std::vector<core::Dataset>& catalog);

// The href of the first link object whose "rel" is exactly the string "next" and that has an
// href; taken as it stands, never resolved against the page's own URL.
std::optional<std::string> stac_next_link(const nlohmann::json& page);

// A DOI carried by more than one record names none of them: it is removed from each. Records stay.
void drop_shared_dois(std::vector<core::Dataset>& catalog);

// Every page of the listing (up to the page limit), shared DOIs removed.
SourceAnswer list_stac(const StacConfig& config, const core::SourceContext& context);

}  // namespace quorvane::sources

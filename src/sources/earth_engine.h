#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

// The HTTP types first: they bring the failure kinds before the result types.
#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

// The whole catalogue is this one page; a dataset's page is its id below it.
inline constexpr std::string_view earth_engine_catalog_page =
    "https://developers.google.com/earth-engine/datasets/catalog";

core::FetchRequest earth_engine_request(std::shared_ptr<core::HttpAgent> agent);

// Walks the dataset cards of one catalogue page. Each card starts at a link labelled as leading to
// its dataset page; the ids met so far keep a dataset listed twice from giving two records.
struct EarthEngineCards {
  explicit EarthEngineCards(std::string_view page);

  std::string_view rest;
  std::unordered_set<std::string> seen;
};

// The next card that gives a record; none when the cards end.
std::optional<core::Dataset> next_earth_engine_dataset(EarthEngineCards& cards);

// Every record of the page in page order; a page without one is a Shape failure.
SourceAnswer read_earth_engine_catalog(std::string_view page);

SourceAnswer list_earth_engine(const core::SourceContext& context);

}  // namespace quorvane::sources

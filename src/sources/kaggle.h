#pragma once

// Kaggle's dataset listing, twenty datasets a page. Its answers are never cached: the listing
// depends on the account that asks.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

// The HTTP types first: they bring the failure kinds before the result types.
#include "core/credentials.h"
#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view kaggle_host = "https://www.kaggle.com";
// The listing's fixed page size: a shorter page is the last one.
inline constexpr std::uint64_t kaggle_page_size = 20;

// The pages the limit may take: one per twenty records, a remainder counting as one more.
std::uint64_t kaggle_page_count(std::uint64_t limit);

// One page of the listing (numbered from 1); the key rides along when it is set.
core::FetchRequest kaggle_request(std::shared_ptr<core::HttpAgent> agent, const core::Credentials& credentials,
                                  std::string_view query, std::uint64_t page);

std::optional<core::Dataset> kaggle_item_to_dataset(const nlohmann::json& item);

struct KagglePage {
  std::vector<core::Dataset> records;
  // How many entries the page held, usable or not: a full page means there may be more.
  std::size_t items = 0;
};

// At most `missing` records of one page; Shape when the page is not a list.
core::Result<KagglePage, core::FailureKind> read_kaggle_page(const nlohmann::json& page, std::uint64_t missing);

// Pages while they come back full and the limit allows. Only the first page's failure counts: a
// later page failing leaves what was gathered.
SourceAnswer search_kaggle_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                const core::Credentials& credentials, std::string_view query, std::uint64_t limit);

SourceAnswer search_kaggle(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources

#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/credentials.h"
#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view huggingface_host = "https://huggingface.co";

// The Hub matches its search text as one phrase, so a query of several words is sent as its longest
// word and the words are checked here on each dataset.
struct HuggingfaceQuery {
  std::vector<std::string> words;  // lower-cased
  std::string search_text;
  bool several_words = false;
};

HuggingfaceQuery huggingface_query(std::string_view query);

// The limit itself for one word; a wide page when the answer is filtered here.
std::uint64_t huggingface_page_size(const HuggingfaceQuery& query, std::uint64_t limit);

inline constexpr std::uint64_t huggingface_max_pages = 5;

// One page of the datasets listing, most downloaded first; the token rides along when it is set.
core::FetchRequest huggingface_request(std::shared_ptr<core::HttpAgent> agent, const core::Credentials& credentials,
                                       std::string_view search_text, std::uint64_t page_size, std::uint64_t page_index);

// The rest of the first string tag that begins with `prefix`.
std::optional<std::string> huggingface_tag(const nlohmann::json& item, std::string_view prefix);

// Whether every word occurs in the item's id, description and tags, ignoring case.
bool huggingface_item_matches(const nlohmann::json& item, const std::vector<std::string>& words);

std::optional<core::Dataset> huggingface_item_to_dataset(const nlohmann::json& item);

struct HuggingfacePage {
  std::vector<core::Dataset> records;
  // How many items the page held, usable or not: a full page means there may be more.
  std::size_t items = 0;
};

// The usable datasets of one page, at most `missing` of them.
core::Result<HuggingfacePage, core::FailureKind> read_huggingface_page(const nlohmann::json& page,
                                                                       const HuggingfaceQuery& query,
                                                                       std::uint64_t missing);

// Up to five pages, while they come back full and records are missing.
SourceAnswer search_huggingface_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                                     const core::Credentials& credentials, std::string_view query, std::uint64_t limit);

SourceAnswer search_huggingface(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources

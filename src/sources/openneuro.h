#pragma once

// OpenNeuro: every public dataset, read from the GraphQL API a page at a time with a cursor.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view openneuro_host = "https://openneuro.org";
inline constexpr std::uint64_t openneuro_last_page = 60;

inline constexpr std::string_view openneuro_graphql =
    "query($after: String) { datasets(first: 100, after: $after, filterBy: {public: true}) { pageInfo { "
    "hasNextPage endCursor } edges { node { id analytics { downloads } latestSnapshot { created size readme "
    "description { Name DatasetDOI License } } } } } }";

// The page after the cursor; the first page without one.
core::FetchRequest openneuro_request(std::shared_ptr<core::HttpAgent> agent, const std::optional<std::string>& after);

std::optional<core::Dataset> openneuro_edge_to_dataset(const nlohmann::json& edge);

struct OpenneuroPage {
  std::vector<core::Dataset> records;
  // The cursor of the next page, when there is one.
  std::optional<std::string> next;
};

core::Result<OpenneuroPage, core::FailureKind> read_openneuro_page(const nlohmann::json& answer);

SourceAnswer list_openneuro_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent);

SourceAnswer list_openneuro(const core::SourceContext& context);

}  // namespace quorvane::sources

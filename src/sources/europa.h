#pragma once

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

inline constexpr std::string_view europa_host = "https://data.europa.eu";

// An unbalanced double quote makes the search fail, so then every one becomes a space; balanced
// phrases are kept.
std::string europa_query(std::string_view query);

core::FetchRequest europa_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit);

// A field given as plain text or as a language map: English when there is an English string, else
// the first string in the order of the language codes.
std::optional<std::string> europa_text(const nlohmann::json* value);

// The first DOI among the "/resource" links of the values.
std::optional<std::string> first_doi_resource(const nlohmann::json* values);

std::optional<core::Dataset> europa_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_europa_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_europa(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources

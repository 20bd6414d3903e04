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

// Why the source is asked only when it is named.
inline constexpr std::string_view mendeley_opt_in = "its terms bar automated access without written permission";

inline constexpr std::string_view mendeley_data_host = "https://data.mendeley.com";

// The search takes at most 255 characters of query.
inline constexpr std::size_t mendeley_query_chars = 255;

// The query cut to fit: at the last white space before a word that the limit would split, or hard
// at the limit when there is none.
std::string mendeley_query(std::string_view query);

core::FetchRequest mendeley_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                    std::uint64_t limit);

std::optional<core::Dataset> mendeley_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_mendeley_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_mendeley(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources

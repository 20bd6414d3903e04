#pragma once

// ModelScope's dataset search: one page of the site's own API.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The HTTP types first: they bring the failure kinds before the result types.
#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view modelscope_host = "https://modelscope.cn";

// The first page of datasets for the query, as many as the limit (1 to 100).
core::FetchRequest modelscope_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query,
                                      std::uint64_t limit);

// The UTC day of a time stamp in Unix seconds, or in milliseconds when it is too large for seconds.
std::optional<std::string> modelscope_date(std::uint64_t stamp);

std::optional<core::Dataset> modelscope_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_modelscope_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_modelscope(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources

#pragma once

// OmicsDI: datasets of many omics repositories, each named by the repository's display name.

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

inline constexpr std::string_view omicsdi_host = "https://www.omicsdi.org";

// The query without literature records, which are articles rather than data.
core::FetchRequest omicsdi_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit);

// The display name of a repository key (ASCII case ignored); a key not known is shown with its
// underscores as spaces.
std::string omicsdi_repository_name(std::string_view source);

std::optional<core::Dataset> omicsdi_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_omicsdi_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_omicsdi(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources

#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view share_host = "https://share.osf.io";
// OSF projects and registrations, as the SHARE index names their resource types.
inline constexpr std::string_view osf_resource_types =
    "https://osf.io/vocab/2022/Project,https://osf.io/vocab/2022/Registration";

// The index cards of OSF projects and registrations that match the query.
core::FetchRequest osf_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query, std::uint64_t limit);

std::optional<core::Dataset> osf_item_to_dataset(const nlohmann::json& item);

SourceAnswer read_osf_answer(const nlohmann::json& answer, std::uint64_t limit);

SourceAnswer search_osf(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources

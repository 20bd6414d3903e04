#pragma once

// NOMAD: the repository's datasets, read a page at a time with a cursor.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"
#include "sources/toolkit.h"

namespace quorvane::sources {

inline constexpr std::string_view nomad_host = "https://nomad-lab.eu";
inline constexpr std::uint64_t nomad_last_page = 20;

// The first page without a cursor, later pages after one.
core::FetchRequest nomad_request(std::shared_ptr<core::HttpAgent> agent, const std::optional<std::string>& after);

std::optional<core::Dataset> nomad_item_to_dataset(const nlohmann::json& item);

struct NomadPage {
  std::vector<core::Dataset> records;
  std::optional<std::string> next;
};

NomadPage read_nomad_page(const nlohmann::json& answer);

SourceAnswer list_nomad_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent);

SourceAnswer list_nomad(const core::SourceContext& context);

}  // namespace quorvane::sources

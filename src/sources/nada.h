/*
 * Declares the NADA catalogue search used by catalogues that differ only in their base URL: a
 * request builder, a reader of result.rows, a row mapper that falls back to a catalogue page under
 * the base URL, and nada_family_search, which sends the request and reads its answer.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/dataset.h"
#include "core/http.h"
#include "sources/source.h"

namespace quorvane::sources {

core::FetchRequest nada_request(std::shared_ptr<core::HttpAgent> agent, std::string_view base_url,
                                std::string_view query, std::uint64_t per_source);

SourceAnswer read_nada_answer(const nlohmann::json& answer, std::string_view base_url, std::uint64_t per_source);

std::optional<core::Dataset> nada_row_to_dataset(const nlohmann::json& row, std::string_view base_url);

SourceAnswer nada_family_search(std::shared_ptr<core::HttpAgent> agent, std::string_view base_url,
                                std::string_view query, std::uint64_t per_source);

}  // namespace quorvane::sources

#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/dataset.h"
#include "core/failure.h"
#include "core/http.h"
#include "core/result.h"
#include "core/text.h"
#include "sources/source.h"

namespace quorvane::sources {

// The EBI Search REST endpoint; a domain name appended to it is that domain's search.
inline constexpr std::string_view ebi_search_base = "https://www.ebi.ac.uk/ebisearch/ws/rest/";

core::FetchRequest ebi_search_request(std::shared_ptr<core::HttpAgent> agent, const EbiSearchConfig& config,
                                      std::string_view query, std::uint64_t per_source);

// Sends ebi_search_request and parses the answer.
core::Result<nlohmann::json, core::FailureKind> ebi_search_url(std::shared_ptr<core::HttpAgent> agent,
                                                               const EbiSearchConfig& config, std::string_view query,
                                                               std::uint64_t per_source);

// The next word of the query that the service's parser cannot trip on: the operators OR, AND and
// NOT and words of nothing but query syntax are skipped, and syntax characters in other words are
// escaped with a backslash. None when the words are used up.
std::optional<std::string> plain_query_words(core::Words& words);

// The plain words joined with single spaces.
std::string plain_query(std::string_view query);

SourceAnswer read_ebi_answer(const nlohmann::json& answer, const EbiSearchConfig& config, std::uint64_t per_source);

std::optional<core::Dataset> ebi_entry_to_dataset(const nlohmann::json& entry, const EbiSearchConfig& config);

// One search of the domain; when the service rejects the query's syntax (HTTP 400), once more with
// its plain form, unless that is empty or the same text.
SourceAnswer ebi_family_search(std::shared_ptr<core::HttpAgent> agent, const EbiSearchConfig& config,
                               std::string_view query, std::uint64_t per_source);

}  // namespace quorvane::sources

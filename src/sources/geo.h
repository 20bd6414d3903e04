#pragma once

// NCBI GEO DataSets through the E-utilities: a search for record ids, then one summary of them.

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

inline constexpr std::string_view ncbi_eutils_base = "https://eutils.ncbi.nlm.nih.gov/entrez/eutils";
inline constexpr std::string_view geo_accession_page = "https://www.ncbi.nlm.nih.gov/geo/query/acc.cgi";

// The pairs NCBI asks every caller to identify itself with, the key last when it is set. The key
// rides in the query because the service reads it nowhere else.
core::FetchRequest ncbi_common_params(core::FetchRequest request, const core::Credentials& credentials);

// An error that the E-utilities answer with HTTP 200: RateLimited for a rate limit, else Shape.
std::optional<core::FailureKind> ncbi_error_check(const nlohmann::json& answer);

// The ids of GEO series and data sets matching the query, at most `limit` of them.
core::FetchRequest geo_search_request(std::shared_ptr<core::HttpAgent> agent, const core::Credentials& credentials,
                                      std::string_view query, std::uint64_t limit);

// The summaries of the ids.
core::FetchRequest geo_summary_request(std::shared_ptr<core::HttpAgent> agent, const core::Credentials& credentials,
                                       const std::vector<std::string>& ids);

// The ids of a search answer in its order, or the Shape failure of an answer without them.
core::Result<std::vector<std::string>, core::FailureKind> read_geo_ids(const nlohmann::json& answer);

// The GEO accession page of an accession.
std::string geo_accession_url(std::string_view accession);

std::optional<core::Dataset> geo_summary_to_dataset(const nlohmann::json& summary);

// The summaries of the ids, in the order of the ids, at most `limit`.
SourceAnswer read_geo_summaries(const nlohmann::json& answer, const std::vector<std::string>& ids, std::uint64_t limit);

SourceAnswer search_geo_with(const JsonExchange& exchange, std::shared_ptr<core::HttpAgent> agent,
                             const core::Credentials& credentials, std::string_view query, std::uint64_t limit);

SourceAnswer search_geo(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources

#pragma once

// Google Dataset Search has no programming interface: its ordinary results page carries the results
// as JSON in one script block (the one keyed ds:0), and each result is read by fixed positions.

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

// Why the source is asked only when it is named.
inline constexpr std::string_view google_opt_in = "it has no API, so quorvane reads its results page (ADR 0013)";

inline constexpr std::string_view google_host = "https://datasetsearch.research.google.com";
// Where a consent wall sends a visitor; its name on a page means the results were withheld.
inline constexpr std::string_view google_consent_host = "consent.google.com";

// The results page for the query, in English.
core::FetchRequest google_request(std::shared_ptr<core::HttpAgent> agent, std::string_view query);

// The JSON value of the page's ds:0 block; Blocked for a consent or traffic check.
core::Result<nlohmann::json, core::FailureKind> google_results_value(std::string_view page);

// "Mar 5, 2021" as 2021-03-05: a month name of the page's English form, a day of 1 to 31 and a
// four-digit year; anything else none.
std::optional<std::string> google_date(std::string_view text);

// The byte count in a size text such as "12.3 MB (12345678 bytes)".
std::optional<std::uint64_t> google_size(std::string_view text);

// The licence of one of the page's licence codes.
std::optional<std::string> google_licence(std::uint64_t code);

std::optional<core::Dataset> google_item_to_dataset(const nlohmann::json& entry);

// At most `limit` records of a results page.
SourceAnswer read_google_answer(std::string_view page, std::uint64_t limit);

SourceAnswer search_google(const core::SourceContext& context, std::string_view query, std::uint64_t limit);

}  // namespace quorvane::sources

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/category.h"
#include "core/credentials.h"
#include "core/dataset.h"
#include "core/failure.h"
#include "core/result.h"
#include "sources/source.h"

namespace quorvane::core {
struct SourceContext;
}  // namespace quorvane::core

namespace quorvane::sources {

using core::categories;
using core::Category;
using core::category_description;
using core::category_name;

// Whether a source needs its key. Only Required keeps a source from being asked without it.
enum class KeyNeed : std::uint8_t { Required, Optional, NoKey };

// The dataflow pages of the SDMX rows, each as its service builds them.
std::optional<std::string> bundesbank_page_url(std::string_view agency_id, std::string_view dataflow_id);
std::optional<std::string> undata_page_url(std::string_view agency_id, std::string_view dataflow_id);
std::optional<std::string> ilo_page_url(std::string_view agency_id, std::string_view dataflow_id);
std::optional<std::string> bis_page_url(std::string_view agency_id, std::string_view dataflow_id);
std::optional<std::string> ecb_page_url(std::string_view agency_id, std::string_view dataflow_id);
std::optional<std::string> oecd_page_url(std::string_view agency_id, std::string_view dataflow_id);
std::optional<std::string> imf_page_url(std::string_view agency_id, std::string_view dataflow_id);

// One registry row.
struct SourceSpec {
  SourceKind kind;
  // What -s, -x and QUORVANE_EXCLUDE name; also names its cache files.
  std::string_view id;
  std::string_view name;
  std::string_view protocol;
  std::string_view docs;
  // Set for a source asked only when named; says why.
  std::optional<std::string_view> opt_in;
  // An attribution the source's terms require.
  std::optional<std::string_view> notice;
  // The credential the source sends; none exactly when `need` is NoKey.
  std::optional<core::CredentialKey> key = std::nullopt;
  KeyNeed need = KeyNeed::NoKey;
  bool cacheable = true;
  Category category = Category::Aggregator;
};

// Every source a search can ask, in the order in which sources are selected, listed and warmed.
// Constant for the life of the process; rows may be referenced from any thread.
std::span<const SourceSpec> source_registry();

// The row with this id, if any.
const SourceSpec* find_source(std::string_view id);

}  // namespace quorvane::sources

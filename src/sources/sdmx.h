#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset.h"
#include "core/failure.h"
#include "core/result.h"
#include "sources/source.h"

namespace quorvane::sources {

// One dataflow of an SDMX-ML structure message, as read.
struct DataflowRecord {
  std::string id;      // empty when the element has none
  std::string agency;  // the agencyID attribute; empty when the element has none
  std::string name;
  // Absent until a Description element of the dataflow has ended.
  std::optional<std::string> description;
  // The LAST_UPDATE annotation's date as year-month-day.
  std::optional<std::string> updated;

  bool operator==(const DataflowRecord&) const = default;
};

// Every finished dataflow of the message in document order, or the text of the Shape failure
// ("bad SDMX-ML: ..." or "no Dataflow elements").
core::Result<std::vector<DataflowRecord>, std::string> read_dataflow_records(std::string_view body);

// The catalogue record of one dataflow: its link from the config's `page_url`, its publisher the
// config's `agency`. None when `page_url` leaves the dataflow out or the record fails the builder.
std::optional<core::Dataset> sdmx_dataflow_to_dataset(const DataflowRecord& record, const SdmxConfig& config);

// The catalogue of an SDMX dataflow listing, possibly empty when every dataflow was left out, or
// the Shape failure.
core::Result<std::vector<core::Dataset>, core::FailureKind> read_sdmx_dataflows(std::string_view body,
                                                                                const SdmxConfig& config);

// The source's dataflow listing, asked for as SDMX-ML 2.1 structure, read into its catalogue.
core::Result<std::vector<core::Dataset>, core::FailureKind> list_sdmx(const SdmxConfig& config,
                                                                      const core::SourceContext& context);

}  // namespace quorvane::sources

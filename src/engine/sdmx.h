#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset.h"
#include "core/failure.h"
#include "core/result.h"

namespace quorvane::engine {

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

// A dataflow's web page from its agency id and dataflow id, in that order; none leaves the
// dataflow out of the catalogue.
using SdmxPageUrl =
    std::function<std::optional<std::string>(std::string_view agency_id, std::string_view dataflow_id)>;

// Every finished dataflow of the message in document order, or the text of the Shape failure
// ("bad SDMX-ML: ..." or "no Dataflow elements").
core::Result<std::vector<DataflowRecord>, std::string> read_dataflow_records(std::string_view body);

// The catalogue record of one dataflow; none when `page_url` leaves it out or it fails the
// builder. `agency` is the publisher text of the whole source.
std::optional<core::Dataset> sdmx_dataflow_to_dataset(const DataflowRecord& record, std::string_view agency,
                                                      const SdmxPageUrl& page_url);

// The catalogue of an SDMX dataflow listing, possibly empty when every dataflow was left out, or
// the Shape failure.
core::Result<std::vector<core::Dataset>, core::FailureKind> read_sdmx_dataflows(std::string_view body,
                                                                                 std::string_view agency,
                                                                                 const SdmxPageUrl& page_url);

}  // namespace quorvane::engine

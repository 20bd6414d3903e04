#pragma once

// The words of a search: each source's status text, the notices about sources without an answer,
// the closing summary, and the reasons a whole search can come to nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/failure.h"
#include "engine/runner.h"
#include "engine/source_status.h"

namespace quorvane::engine {

// "ok", "cached", "stale cache (timed out)", "needs $FRED_API_KEY", "still running after 20 s", ...
std::string source_status_text(const SourceStatus& status);

// Why a whole search produced nothing. Certificate carries the hint about the certificate store.
class SearchFailure {
 public:
  enum class Kind : std::uint8_t {
    AllFailed,
    Offline,
    Certificate,
    NothingCached,
    NothingRan,
    Resting,
    NoneSelected,
    // Every source asked failed for want of this machine's memory, descriptors or threads.
    MachineLimit,
  };

  explicit SearchFailure(Kind kind) : kind_(kind) {}
  static SearchFailure machine_limit(core::MachineResource resource, std::string limit) {
    SearchFailure failure(Kind::MachineLimit);
    failure.resource_ = resource;
    failure.limit_ = std::move(limit);
    return failure;
  }
  static SearchFailure certificate(std::string hint) {
    SearchFailure failure(Kind::Certificate);
    failure.certificate_hint_ = std::move(hint);
    return failure;
  }

  Kind kind() const { return kind_; }
  std::string message() const;
  std::string hint() const;
  // The variant's name: "AllFailed", "NoneSelected", ...
  std::string_view debug_name() const;
  // The message, then "\n  Try:   " and the hint: the form the run-error reporter splits.
  std::string display() const;
  core::Error to_error() const { return core::Error(display()); }

  bool operator==(const SearchFailure&) const = default;

 private:
  Kind kind_;
  std::string certificate_hint_;
  core::MachineResource resource_ = core::MachineResource::Memory;
  // " (ulimit -v 300000)", or empty when no limit is set.
  std::string limit_;
};

// The failure of a finished fan-out, or none when at least one source answered. The certificate
// store is looked at only when every asked source failed on its certificate.
std::optional<SearchFailure> choose_search_failure(const std::vector<SourceOutcome>& outcomes, bool offline);

// Whether the notices are printed before this failure is returned: not when nothing was asked.
bool failure_follows_notices(const SearchFailure& failure);

// The up to three notices about sources without an answer, in the order they are printed.
std::vector<std::string> run_notices(const std::vector<SourceOutcome>& outcomes);
// Prints them as warnings.
void run_summary(const std::vector<SourceOutcome>& outcomes);

// "3 of 12 sources answered": the sources that answered of those that were asked.
std::string answered_text(const std::vector<SourceOutcome>& outcomes);

// The closing line of a search that went on to the report: a success line, or, when no result was
// left at all, a warning.
struct SummaryLine {
  bool success = true;
  std::string text;
};
SummaryLine summary_line(std::string_view query, const std::vector<SourceOutcome>& outcomes, std::uint64_t shown,
                         std::uint64_t total);
// Prints it through emit_success or warn.
void emit_summary(std::string_view query, const std::vector<SourceOutcome>& outcomes, std::uint64_t shown,
                  std::uint64_t total);

}  // namespace quorvane::engine

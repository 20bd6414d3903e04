/*
 * Turns source outcomes into the text the search prints, and into the search's failure when
 * nothing answered. source_status_text gives each status a short text. choose_search_failure
 * weighs all outcomes and picks one SearchFailure kind, whose message and hint come from fixed
 * tables indexed by kind and by machine resource. run_notices gathers the closing warnings about
 * silent, offline and still-downloading sources, and summary_line with emit_summary builds the
 * last line as success or warning.
 */
#include "engine/status.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>

#include "core/credentials.h"
#include "core/events.h"
#include "core/fetch.h"
#include "core/machine_limits.h"

namespace quorvane::engine {

namespace {

// Lets std::visit take one lambda per status alternative; the deduction guide forms the type from
// the lambdas given.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

struct FailureText {
  std::string_view name;
  std::string_view message;
  std::string_view hint;
};

// In the order of SearchFailure::Kind. Fixed texts name the program "quorvane" whatever it was
// started as.
constexpr FailureText failure_texts[] = {
    {"AllFailed", "every source failed, so there is nothing to show",
     "check the connection, then `quorvane search ... -v` for each source's error"},
    {"Offline", "no source could be reached; this machine looks offline",
     "check the connection, or add --offline to search what is cached"},
    {"Certificate", "no source's certificate could be verified, so none answered", ""},
    {"NothingCached", "nothing cached answers this query",
     "run it once without --offline, or `quorvane cache warm` while online"},
    {"NothingRan", "none of the chosen sources can run", "`quorvane sources` shows which keys are missing"},
    {"Resting", "every chosen source failed minutes ago and is resting, so none was asked",
     "name them with -s to ask anyway, or add --offline to search what is cached"},
    {"NoneSelected", "no source is left after -s, -c and -x",
     "`quorvane sources` lists the ids and categories; QUORVANE_EXCLUDE counts as -x"},
    {"MachineLimit", "", ""},
};

// In the order of core::MachineResource; the limit, when one is set, follows what ran short.
struct MachineText {
  std::string_view what;
  std::string_view then;
};
constexpr MachineText machine_texts[] = {
    {"this machine ran out of memory", ", so no source could answer"},
    {"this machine ran out of open files", ", so no source could answer"},
    {"this machine would not start the threads that ask the sources", ", so none answered"},
};

// MachineLimit keeps an empty message and hint in the table; message and hint handle that kind
// before reaching it, and only debug_name reads its row.
const FailureText& texts_of(SearchFailure::Kind kind) { return failure_texts[static_cast<std::size_t>(kind)]; }

// NeedsKey and SkippedOutage mark sources that were never asked; StillRunning counts as asked.
bool not_asked(const SourceStatus& status) {
  return std::holds_alternative<status::NeedsKey>(status) || std::holds_alternative<status::SkippedOutage>(status);
}

// Non-null only for Errored; Stale also carries a failure, but it counts as an answer and is left
// out.
const core::FailureKind* errored_with(const SourceStatus& status) {
  const auto* errored = std::get_if<status::Errored>(&status);
  return errored ? &errored->failure : nullptr;
}

bool is_catalog_source(const SourceOutcome& outcome) {
  return sources::is_catalog_kind(sources::kind_tag(outcome.spec->kind));
}

// "1 source", "12 sources".
std::string counted(std::uint64_t count, std::string_view noun) {
  if (count == 1) return fmt::format("1 {}", noun);
  return fmt::format("{} {}s", count, noun);
}

}  // namespace

// Each alternative has its own text: SkippedOutage{42} gives "skipped, outage 42 s ago", and
// StillRunning shows whole seconds, truncated.
std::string source_status_text(const SourceStatus& status) {
  return std::visit(
      Overloaded{
          [](const status::Answered&) { return std::string("ok"); },
          [](const status::Cached&) { return std::string("cached"); },
          [](const status::Stale& stale) { return fmt::format("stale cache ({})", stale.failure.display()); },
          [](const status::Errored& errored) { return errored.failure.display(); },
          [](const status::NeedsKey& needs) { return fmt::format("needs ${}", core::env_name(needs.key)); },
          [](const status::SkippedOutage& skipped) {
            return fmt::format("skipped, outage {} s ago", skipped.age_seconds);
          },
          [](const status::StillRunning& running) {
            return fmt::format("still running after {} s",
                               std::chrono::duration_cast<std::chrono::seconds>(running.elapsed).count());
          },
      },
      status);
}

std::string SearchFailure::message() const {
  if (kind_ == Kind::MachineLimit) {
    // The limit text sits between the two halves, as in "this machine ran out of open files"
    // followed by the limit and ", so no source could answer".
    const MachineText& text = machine_texts[static_cast<std::size_t>(resource_)];
    return fmt::format("{}{}{}", text.what, limit_, text.then);
  }
  return std::string(texts_of(kind_).message);
}

std::string SearchFailure::hint() const {
  // A Certificate hint is held by the failure itself, and a MachineLimit hint depends on the
  // resource; every other kind takes the table's hint.
  if (kind_ == Kind::Certificate) return certificate_hint_;
  if (kind_ == Kind::MachineLimit) return std::string(core::machine_hint(resource_));
  return std::string(texts_of(kind_).hint);
}

std::string_view SearchFailure::debug_name() const { return texts_of(kind_).name; }

// The hint goes on its own indented line after "Try:".
std::string SearchFailure::display() const { return fmt::format("{}\n  Try:   {}", message(), hint()); }

std::optional<SearchFailure> choose_search_failure(const std::vector<SourceOutcome>& outcomes, bool offline) {
  const auto all = [&](auto&& test) { return std::all_of(outcomes.begin(), outcomes.end(), test); };
  // Checked first: when every source is NeedsKey the result is NothingRan, and one SkippedOutage
  // among them makes it Resting. An empty list also lands here, because all_of holds on no
  // elements, and gives NothingRan.
  if (all([](const SourceOutcome& o) { return not_asked(o.status); })) {
    const bool rested = std::any_of(outcomes.begin(), outcomes.end(), [](const SourceOutcome& o) {
      return std::holds_alternative<status::SkippedOutage>(o.status);
    });
    return SearchFailure(rested ? SearchFailure::Kind::Resting : SearchFailure::Kind::NothingRan);
  }
  // One answer of any kind, even a stale one, means the search does not fail.
  if (std::any_of(outcomes.begin(), outcomes.end(),
                  [](const SourceOutcome& o) { return counts_as_answer(o.status); })) {
    return std::nullopt;
  }
  // Offline, no answer means nothing cached answered, whatever the failures were.
  if (offline) return SearchFailure(SearchFailure::Kind::NothingCached);
  // Only the sources that were asked decide; a source still running is neither unreachable nor
  // a certificate failure.
  const auto every_asked_failed_with = [&](core::FailureKind::Kind kind) {
    return all([kind](const SourceOutcome& o) {
      // Unasked sources pass; StillRunning fails, since errored_with gives null for it. The case
      // where none was asked returned above, so at least one asked source decides.
      if (not_asked(o.status)) return true;
      const core::FailureKind* failure = errored_with(o.status);
      return failure != nullptr && failure->kind() == kind;
    });
  };
  // This machine's limits are said as such, never as the connection or the sources.
  if (every_asked_failed_with(core::FailureKind::Kind::Machine)) {
    // The first Errored outcome's resource names the limit, even if others ran short of a
    // different resource.
    for (const SourceOutcome& o : outcomes) {
      if (const core::FailureKind* failure = errored_with(o.status)) {
        return SearchFailure::machine_limit(failure->resource(), core::limit_note(failure->resource()));
      }
    }
  }
  // Machine is tried before Unreachable, and Unreachable before Certificate; any mix of kinds, or
  // a still-running source, falls through to AllFailed.
  if (every_asked_failed_with(core::FailureKind::Kind::Unreachable)) return SearchFailure(SearchFailure::Kind::Offline);
  if (every_asked_failed_with(core::FailureKind::Kind::Certificate)) {
    return SearchFailure::certificate(core::certificate_hint());
  }
  return SearchFailure(SearchFailure::Kind::AllFailed);
}

// These three kinds mean no source was asked or none was selected, so there is nothing for the
// notices to report.
bool failure_follows_notices(const SearchFailure& failure) {
  return failure.kind() != SearchFailure::Kind::Resting && failure.kind() != SearchFailure::Kind::NothingRan &&
         failure.kind() != SearchFailure::Kind::NoneSelected;
}

std::vector<std::string> run_notices(const std::vector<SourceOutcome>& outcomes) {
  std::vector<std::string> notices;

  std::string silent;
  std::uint64_t offline_count = 0;
  std::vector<std::string_view> downloading;
  for (const SourceOutcome& outcome : outcomes) {
    const core::FailureKind* failure = errored_with(outcome.status);
    const bool offline = failure != nullptr && failure->kind() == core::FailureKind::Kind::Offline;
    const bool running = std::holds_alternative<status::StillRunning>(outcome.status);
    // Sources that errored for any reason but Offline, and still-running sources that are not
    // catalogue sources, go into the "no answer from" list; offline ones are only counted, and
    // still-running catalogue sources are listed as downloading.
    if ((failure != nullptr && !offline) || (running && !is_catalog_source(outcome))) {
      if (!silent.empty()) silent += ", ";
      silent += fmt::format("{} ({})", outcome.spec->id, source_status_text(outcome.status));
    }
    if (offline) ++offline_count;
    if (running && is_catalog_source(outcome)) downloading.push_back(outcome.spec->id);
  }

  if (!silent.empty()) notices.push_back(fmt::format("no answer from {}", silent));
  if (offline_count > 0)
    notices.push_back(fmt::format("{} had nothing cached (--offline)", counted(offline_count, "source")));
  // With two running catalogue sources a and b this reads "a, b were still downloading their
  // catalogs; `quorvane cache warm` fetches them once".
  if (!downloading.empty()) {
    const bool one = downloading.size() == 1;
    notices.push_back(fmt::format("{} {} still downloading {}; `quorvane cache warm` fetches {} once",
                                  fmt::join(downloading, ", "), one ? "was" : "were",
                                  one ? "its catalog" : "their catalogs", one ? "it" : "them"));
  }
  return notices;
}

void run_summary(const std::vector<SourceOutcome>& outcomes) {
  // Each notice becomes its own warning, in the order silent, offline, downloading.
  for (std::string& notice : run_notices(outcomes)) core::warn(std::move(notice));
}

std::string answered_text(const std::vector<SourceOutcome>& outcomes) {
  std::uint64_t answered = 0;
  std::uint64_t asked = 0;
  for (const SourceOutcome& outcome : outcomes) {
    // Asked counts every source but NeedsKey and SkippedOutage, StillRunning included: 3 answered,
    // 1 errored and 1 needing a key give "3 of 4 sources answered".
    if (counts_as_answer(outcome.status)) ++answered;
    if (!not_asked(outcome.status)) ++asked;
  }
  return fmt::format("{} of {} answered", answered, counted(asked, "source"));
}

SummaryLine summary_line(std::string_view query, const std::vector<SourceOutcome>& outcomes, std::uint64_t shown,
                         std::uint64_t total) {
  const std::string answered = answered_text(outcomes);
  // No results turns the line into a warning; a cut adds the -n hint, so 10 shown of 31 gives "10
  // of 31 results; ...; -n 31 shows all".
  if (total == 0) return {false, fmt::format("no datasets matched \"{}\"; {}", query, answered)};
  const std::string results = counted(total, "result");
  if (shown < total) return {true, fmt::format("{} of {}; {}; -n {} shows all", shown, results, answered, total)};
  return {true, fmt::format("{}; {}", results, answered)};
}

void emit_summary(std::string_view query, const std::vector<SourceOutcome>& outcomes, std::uint64_t shown,
                  std::uint64_t total) {
  SummaryLine line = summary_line(query, outcomes, shown, total);
  if (line.success) {
    core::emit_success(std::move(line.text));
  } else {
    core::warn(std::move(line.text));
  }
}

}  // namespace quorvane::engine

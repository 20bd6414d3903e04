#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/http.h"
#include "core/result.h"
#include "sources/registry.h"
#include "sources/toolkit.h"

namespace quorvane::testing {

// Stands in for get_json in the paging and retry tests of an adapter: answers each request with
// the next scripted outcome and keeps every request it was given.
class ScriptedExchange {
 public:
  using Outcome = core::Result<nlohmann::json, core::FailureKind>;

  ScriptedExchange& then(nlohmann::json answer) {
    outcomes_.emplace_back(std::move(answer));
    return *this;
  }
  ScriptedExchange& then_fail(core::FailureKind failure) {
    outcomes_.emplace_back(core::fail(std::move(failure)));
    return *this;
  }

  sources::JsonExchange exchange() {
    return [this](core::FetchRequest request) -> Outcome {
      sent_.push_back(std::move(request));
      if (outcomes_.empty()) {
        ADD_FAILURE() << "a request beyond the script: " << sent_.back().url;
        return core::fail(core::FailureKind::status(599));
      }
      Outcome next = std::move(outcomes_.front());
      outcomes_.pop_front();
      return next;
    };
  }

  const std::vector<core::FetchRequest>& sent() const { return sent_; }

  // The value of the first query pair of this name in each request sent.
  std::vector<std::string> sent_values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& request : sent_) {
      std::string value = "<absent>";
      for (const auto& [key, text] : request.query) {
        if (key == name) {
          value = text;
          break;
        }
      }
      values.push_back(std::move(value));
    }
    return values;
  }

 private:
  std::deque<Outcome> outcomes_;
  std::vector<core::FetchRequest> sent_;
};

// One retry case of an adapter: the query, what the exchange gives in turn (a failure, or none for
// the answer), the query values it must be sent, and the failure it must end in (none: success).
struct RetryCase {
  const char* name;
  const char* query;
  std::vector<std::optional<core::FailureKind>> script;
  std::vector<std::string> sent;
  std::optional<core::FailureKind> outcome;
};

// Plays a retry case's script, giving `answer` wherever the script has no failure.
inline void play(ScriptedExchange& net, const RetryCase& c, const nlohmann::json& answer) {
  for (const auto& step : c.script) {
    if (step) {
      net.then_fail(*step);
    } else {
      net.then(answer);
    }
  }
}

// The case's failure, or success with `records` records.
inline void expect_outcome(const sources::SourceAnswer& result, const RetryCase& c, std::size_t records) {
  if (c.outcome) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), *c.outcome);
  } else {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->size(), records);
  }
}

// A file under tests/data/sources as it stands: the pages that sources answer with HTML.
inline std::string source_text_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(QUORVANE_TEST_DATA_DIR) / "sources" / name, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A JSON file under tests/data/sources.
inline nlohmann::json source_fixture(const std::string& name) {
  nlohmann::json value = nlohmann::json::parse(source_text_fixture(name), nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << name;
  return value;
}

}  // namespace quorvane::testing

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/failure.h"
#include "core/http.h"
#include "core/result.h"
#include "sources/toolkit.h"

namespace quorvane::testing {

// Answers an adapter's page requests from a list, in turn, and keeps every request it was given;
// asked once more than scripted, it answers Shape so that a stray request shows in the result.
class ScriptedExchange {
 public:
  using Answer = core::Result<nlohmann::json, core::FailureKind>;

  void then(nlohmann::json page) { answers_.push_back({std::move(page), std::nullopt}); }
  void then_fail(core::FailureKind failure) { answers_.push_back({nullptr, std::move(failure)}); }

  sources::JsonExchange exchange() {
    return [this](core::FetchRequest request) -> Answer {
      const std::size_t index = sent_.size();
      sent_.push_back(std::move(request));
      if (index >= answers_.size()) return core::fail(core::FailureKind::shape("not scripted"));
      if (answers_[index].failure) return core::fail(*answers_[index].failure);
      return answers_[index].page;
    };
  }

  const std::vector<core::FetchRequest>& sent() const { return sent_; }

  // The value of the first pair with this name in each request sent.
  std::vector<std::string> sent_values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& request : sent_) {
      for (const auto& [key, value] : request.query) {
        if (key == name) {
          values.push_back(value);
          break;
        }
      }
    }
    return values;
  }

 private:
  struct Step {
    nlohmann::json page;
    std::optional<core::FailureKind> failure;
  };
  std::vector<Step> answers_;
  std::vector<core::FetchRequest> sent_;
};

}  // namespace quorvane::testing

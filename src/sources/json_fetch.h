#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "core/failure.h"
#include "core/http.h"
#include "core/result.h"

namespace quorvane::sources {

// How an adapter that asks several pages sends each one: core::get_json in a run, a scripted
// stand-in when its paging is tested on its own.
using JsonFetch = std::function<core::Result<nlohmann::json, core::FailureKind>(core::FetchRequest)>;

}  // namespace quorvane::sources

#pragma once

// The doctor command: one row per check of the folders, the keys, the credential files and the
// cache, then one verdict. It only reads: no folder is made, no file written, nothing sent.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/cache_file.h"
#include "core/credentials.h"
#include "core/folders.h"
#include "core/result.h"
#include "core/settings.h"

namespace quorvane::commands {

struct DoctorCheck {
  std::string label;
  std::string detail;
  bool ok = true;
};

// Everything the checks are made from, gathered first so that the rows are a pure function of it.
struct DoctorFacts {
  core::Folders folders;
  // Whether the config, cache and state folders can be looked at (links followed).
  std::array<bool, 3> folder_exists{};
  // Why the cache folder, though there, cannot hold the cache.
  std::optional<core::CacheFolderFault> cache_fault;
  bool color = false;
  bool plain = false;
  core::Credentials credentials;
  std::uint64_t cache_files = 0;
  std::uint64_t cache_bytes = 0;
  std::uint64_t budget = 0;
};

std::vector<DoctorCheck> doctor_checks(const DoctorFacts& facts);
bool doctor_ready(const std::vector<DoctorCheck>& checks);

// The report for people; `width` is the output's width, none in a pipe.
std::string doctor_text(const std::vector<DoctorCheck>& checks, bool plain, std::optional<std::size_t> width);
nlohmann::json doctor_json(const std::vector<DoctorCheck>& checks);

// The exit status stays 0 whether or not the report is ready; only the folders and the output can fail.
core::Status run_doctor(const core::OutputSettings& output);

}  // namespace quorvane::commands

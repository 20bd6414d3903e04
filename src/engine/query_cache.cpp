/*
 * Builds the cache file name from a source id, a query and a per-source count, judges entries
 * stale by program version and age, and reads entries either whole or record by record. Both
 * read_cache_entry overloads go through read_noting_refusal, which passes refusal notes on and
 * treats an entry without a value as missing. They then apply entry_is_stale with the caller's
 * max_age.
 */
#include "engine/query_cache.h"

#include "core/cache_entry_reader.h"
#include "core/cache_file.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::engine {

bool uses_query_cache(const sources::SourceSpec& spec) {
  return spec.cacheable && !sources::is_catalog_kind(sources::kind_tag(spec.kind));
}

std::string normalize_cache_query(std::string_view query) {
  std::string joined;
  joined.reserve(query.size());
  bool in_word = false;
  for (std::size_t pos = 0; pos < query.size();) {
    const std::size_t start = pos;
    // next_scalar advances pos past one whole scalar, so the loop moves forward on every pass,
    // including the white-space case that continues.
    const char32_t c = core::next_scalar(query, pos);
    if (core::is_white_space(c)) {
      in_word = false;
      continue;
    }
    // A space goes only before a word that follows another, so leading and trailing white space
    // leave none: "  Foo   bar " becomes "foo bar".
    if (!in_word && !joined.empty()) joined.push_back(' ');
    in_word = true;
    // The scalar's original bytes are copied as they are; lowering comes once, over the joined
    // text.
    joined.append(query, start, pos - start);
  }
  return core::lower_text(joined);
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string query_cache_name(std::string_view source_id, std::string_view query, std::uint64_t per_source) {
  std::string key(source_id);
  // The unit separator keeps the three fields apart in the hashed key, so different id, query and
  // count splits give different texts.
  key += '\x1f';
  key += normalize_cache_query(query);
  key += '\x1f';
  key += std::to_string(per_source);
  static constexpr char hex[] = "0123456789abcdef";
  std::uint64_t hash = fnv1a_64(key);
  std::string name(source_id);
  name += '-';
  char digits[16];
  // Digits are written from the lowest nibble backwards, so the name is zero-padded: a hash of
  // 0x1f gives "000000000000001f".
  for (int i = 15; i >= 0; --i) {
    digits[i] = hex[hash & 0xF];
    hash >>= 4;
  }
  name.append(digits, sizeof digits);
  return name;
}

bool entry_is_stale(const core::Entry& entry, std::int64_t now, std::uint64_t max_age) {
  if (!core::is_current_version(entry)) return true;
  if (now < 0) return false;
  const auto clock = static_cast<std::uint64_t>(now);
  // A stored time in the future gives age 0. Example: max_age 21600, stored 1000 and now 22600
  // give age 21600, which is stale.
  const std::uint64_t age = entry.stored > clock ? 0 : clock - entry.stored;
  return age >= max_age;
}

namespace {

// A planted link is not followed for reading either: the search then runs as if uncached, and the
// note says why.
template <class Read>
std::optional<core::Entry> read_noting_refusal(std::vector<std::string>* notes, Read&& read) {
  std::string refusal;
  auto entry = read(&refusal);
  if (notes != nullptr && !refusal.empty()) notes->push_back(std::move(refusal));
  if (!entry || !entry->value) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<CachedAnswer> read_cache_entry(const std::filesystem::path& cache_dir, core::CacheKind kind,
                                             std::string_view name, std::uint64_t max_age, std::int64_t now,
                                             std::vector<std::string>* notes) {
  auto entry = read_noting_refusal(notes, [&](std::string* refusal) {
    return core::read_cache_file(cache_dir, kind, name, core::EntryValue::List, refusal);
  });
  if (!entry) return std::nullopt;
  const bool stale = entry_is_stale(*entry, now, max_age);
  // A stale entry is still returned, with its flag set, so the caller can fall back on it.
  return CachedAnswer{std::move(*entry->value), stale};
}

std::optional<bool> read_cache_entry(const std::filesystem::path& cache_dir, core::CacheKind kind,
                                     std::string_view name, std::uint64_t max_age, std::int64_t now,
                                     std::vector<std::string>* notes, const core::RecordTaker& take) {
  const auto entry = read_noting_refusal(
      notes, [&](std::string* refusal) { return core::read_cache_file(cache_dir, kind, name, take, refusal); });
  if (!entry) return std::nullopt;
  // The records have already gone to take, so only the staleness is left to return.
  return entry_is_stale(*entry, now, max_age);
}

}  // namespace quorvane::engine

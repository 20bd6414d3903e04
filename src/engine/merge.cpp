#include "engine/merge.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "core/large_pages.h"
#include "core/text.h"
#include "core/utf8.h"
#include "engine/rank.h"

namespace quorvane::engine {
namespace {

constexpr bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether "doi" appears in any case. Setting bit 5 maps only 'D' to 'd', 'O' to 'o' and 'I' to
// 'i', so one comparison per byte is exact.
bool mentions_doi(std::string_view text) {
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    if ((text[i] | 0x20) == 'd' && (text[i + 1] | 0x20) == 'o' && (text[i + 2] | 0x20) == 'i') return true;
  }
  return false;
}

bool append_doi_key(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  out.append("doi:");
  if (core::append_doi(text, out)) return true;
  out.resize(start);
  return false;
}

// A DOI written inside a link: after the resolver's host, or after a "/doi/" path segment.
bool append_linked_doi_key(std::string_view text, std::string& out) {
  if (!mentions_doi(text)) return false;
  const std::string lower = core::lower_text(text);
  const std::string_view marker = core::doi_link_marker();
  if (const std::size_t at = lower.find(marker); at != std::string::npos) {
    return append_doi_key(std::string_view(lower).substr(at + marker.size()), out);
  }
  if (const std::size_t at = lower.find("/doi/"); at != std::string::npos) {
    return append_doi_key(std::string_view(lower).substr(at + 5), out);
  }
  return false;
}

bool append_bare_doi_key(std::string_view trimmed, std::string& out) {
  if ((trimmed.size() >= 3 && trimmed.starts_with("10.")) || (trimmed.size() > 3 && trimmed.starts_with("doi:"))) {
    return append_doi_key(trimmed, out);
  }
  return false;
}

// The link without what never tells two datasets apart: scheme, fragment, "www.", the host's
// case, trailing slashes and utm_ tracking pairs.
bool append_url_key(std::string_view trimmed, std::string& out) {
  std::string_view rest;
  if (trimmed.starts_with("https://")) {
    rest = trimmed.substr(8);
  } else if (trimmed.starts_with("http://")) {
    rest = trimmed.substr(7);
  } else {
    return false;
  }
  rest = rest.substr(0, rest.find('#'));
  const std::size_t slash = rest.find('/');
  const std::string_view raw_host = rest.substr(0, slash);
  const std::string_view remainder = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);

  const std::size_t start = out.size();
  out.append("url:");
  const std::size_t host_start = out.size();
  if (core::is_ascii(raw_host)) {
    for (const char c : raw_host) out.push_back(core::ascii_lower(c));
  } else {
    out.append(core::lower_text(raw_host));
  }
  if (std::string_view(out).substr(host_start).starts_with("www.")) out.erase(host_start, 4);
  if (out.size() == host_start) {
    out.resize(start);
    return false;
  }

  const std::size_t question = remainder.find('?');
  std::string_view path = remainder.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : remainder.substr(question + 1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  out.push_back('/');
  out.append(path);
  char separator = '?';
  std::string_view pairs = query;
  while (!pairs.empty()) {
    const std::size_t amp = pairs.find('&');
    const std::string_view pair = pairs.substr(0, amp);
    pairs = amp == std::string_view::npos ? std::string_view() : pairs.substr(amp + 1);
    if (pair.empty() || pair.starts_with("utm_")) continue;
    out.push_back(separator);
    out.append(pair);
    separator = '&';
  }
  return true;
}

bool append_link_key(std::string_view text, std::string& out) {
  if (append_linked_doi_key(text, out)) return true;
  const std::string_view trimmed = core::trim_white_space(text);
  return append_bare_doi_key(trimmed, out) || append_url_key(trimmed, out);
}

void append_normalized_title(std::string_view title, std::string& out) {
  const std::size_t start = out.size();
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < title.size()) {
    const std::size_t from = pos;
    const auto byte = static_cast<unsigned char>(title[pos]);
    const char32_t c = byte < 0x80 ? static_cast<char32_t>(title[pos++]) : core::next_scalar(title, pos);
    const bool keep = c < 0x80 ? is_ascii_alnum(static_cast<char>(c)) : core::is_alphanumeric(c);
    if (!keep) {
      pending_space = out.size() > start;
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    if (c < 0x80) {
      out.push_back(core::ascii_lower(static_cast<char>(c)));
    } else {
      out.append(title.substr(from, pos - from));
    }
  }
}

bool append_title_key(const core::Dataset& record, std::string& out) {
  if (!record.publisher) return false;
  const std::size_t start = out.size();
  out.append("title:");
  const std::size_t title_start = out.size();
  append_normalized_title(record.title, out);
  if (out.size() - title_start < 12) {
    out.resize(start);
    return false;
  }
  out.push_back('|');
  append_normalized_title(*record.publisher, out);
  return true;
}

// Which text of its record a key was written from. Keys are not stored: when two keys' hashes
// meet, the older one is written again from its record, whose title, link, aliases, DOI and
// publisher stay as they were until the fold is finished.
using KeyOrigin = std::uint32_t;
constexpr KeyOrigin from_doi = 0;
constexpr KeyOrigin from_url = 1;
constexpr KeyOrigin from_title = 2;
constexpr KeyOrigin from_alias = 3;  // alias i is from_alias + i

bool append_key_from(const core::Dataset& record, KeyOrigin origin, std::string& out) {
  switch (origin) {
    case from_doi:
      return record.doi && append_doi_key(*record.doi, out);
    case from_url:
      return append_link_key(record.url, out);
    case from_title:
      return append_title_key(record, out);
    default:
      return append_link_key(record.aliases[origin - from_alias], out);
  }
}

// The keys of one record, written one after another into one buffer kept from record to record.
class RecordKeys {
 public:
  void compute(const core::Dataset& record) {
    text_.clear();
    keys_.clear();
    if (record.doi) add(record, from_doi);
    add(record, from_url);
    for (std::size_t i = 0; i < record.aliases.size(); ++i) add(record, from_alias + static_cast<KeyOrigin>(i));
    add(record, from_title);
  }

  std::size_t size() const { return keys_.size(); }
  std::string_view text(std::size_t i) const { return std::string_view(text_).substr(keys_[i].offset, keys_[i].size); }
  KeyOrigin origin(std::size_t i) const { return keys_[i].origin; }

 private:
  struct Key {
    std::size_t offset;
    std::size_t size;
    KeyOrigin origin;
  };

  void add(const core::Dataset& record, KeyOrigin origin) {
    const std::size_t start = text_.size();
    if (!append_key_from(record, origin, text_)) return;
    const std::string_view key = std::string_view(text_).substr(start);
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (text(i) == key) {
        text_.resize(start);
        return;
      }
    }
    keys_.push_back(Key{start, text_.size() - start, origin});
  }

  std::string text_;
  std::vector<Key> keys_;
};

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Differs from run to run, so that no fixed set of keys makes the index slow; the result never
// depends on it.
std::uint64_t process_seed() {
  static const std::uint64_t seed =
      mix(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&seed)) ^
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return seed;
}

std::uint64_t hash_key(std::string_view text, std::uint64_t seed) {
  constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ULL;
  std::uint64_t h = seed ^ (text.size() * multiplier);
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = std::rotl((h ^ word) * multiplier, 29);
  }
  std::uint64_t tail = 0;
  if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
  return mix(h ^ tail);
}

constexpr std::uint32_t none = 0xFFFFFFFFU;

struct SourceRank {
  std::uint32_t source;  // number of the source's id in the run's id list
  std::uint32_t position;
};

// A group keeps one record where its answer put it (merged fields are written into it there), so
// that the only copy of a record is the move into the returned list. Most groups have one source:
// it is kept inline, further ones in a list of their own.
struct MergeGroup {
  std::uint32_t record;  // the record's number counted over all answers
  std::uint32_t parent;  // the group itself while alive, else the group that absorbed it
  SourceRank first;
  std::uint32_t more;   // list of further sources, or none
  std::uint32_t moved;  // first link of the chain of keys pointed away from this group, or none
};

struct KeyEntry {
  std::uint32_t group;  // a group that absorbed groups stands for them too (see Fold::find)
  std::uint32_t record;
  KeyOrigin origin;
};

struct MovedLink {
  std::uint32_t key;
  std::uint32_t next;
};

// A list whose room is set before it is filled, in memory the fold lays out.
template <class T>
class RoomList {
 public:
  void place(std::byte* memory) { items_ = reinterpret_cast<T*>(memory); }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  void push_back(const T& item) { std::construct_at(items_ + size_++, item); }
  std::span<T> items() { return {items_, size_}; }

 private:
  T* items_ = nullptr;
  std::size_t size_ = 0;
};

// Bytes of `count` items of T, rounded up so that whatever follows starts on a cache line.
template <class T>
constexpr std::size_t room_bytes(std::size_t count) {
  return (count * sizeof(T) + 63) & ~std::size_t{63};
}

// Each key points at one group. Absorbing a group makes it a child of the target, so that all
// keys pointing at it point at the target with no key touched. A key can also be pointed away
// from a group to another one while the first stays alive; those keys are chained on the group
// they left, because absorbing it must point them at the target as well.
class Fold {
  // One record's keys and their hashes, written before the record is folded.
  struct PreparedRecord {
    RecordKeys keys;
    std::vector<std::uint64_t> hashes;
  };

 public:
  Fold(std::vector<SourceDatasets>& answers, std::size_t records, std::size_t key_room, const KeyIndexShape& shape)
      : answers_(answers), hash_mask_(shape.hash_mask), seed_(process_seed()) {
    // The index is filled at random places, so nearly every page of it is touched: it is made
    // for the keys the records can have at most, four fifths full, and grows only when told to
    // start smaller.
    slot_count_ = slots_for(shape.initial_slots != 0 ? shape.initial_slots : key_room + key_room / 4 + 16);
    // The groups, the keys, the index and the ranking's order all get their room in one block,
    // filled while the fold runs: a few large pages where the system has them.
    memory_ = core::LargePageBlock(room_bytes<MergeGroup>(records) + room_bytes<KeyEntry>(key_room) +
                                   room_bytes<PackedRankKey>(records) + room_bytes<std::uint64_t>(slot_count_));
    std::byte* next = memory_.data();
    groups_.place(next);
    next += room_bytes<MergeGroup>(records);
    keys_.place(next);
    next += room_bytes<KeyEntry>(key_room);
    order_.place(next);
    next += room_bytes<PackedRankKey>(records);
    slots_ = reinterpret_cast<std::uint64_t*>(next);
    starts_.reserve(answers.size());
    std::size_t start = 0;
    for (const SourceDatasets& answer : answers) {
      starts_.push_back(start);
      start += answer.datasets.size();
    }
  }

  // Folds every record, in the answers' order. The index is larger than the processor's caches and
  // a lookup mostly waits for memory, so the next record's keys are written and their slots asked
  // for while the current record is folded.
  void add_all(const std::vector<std::uint32_t>& sources) {
    std::size_t answer = 0;
    std::size_t position = 0;
    const auto skip_ended_answers = [&] {
      while (answer < answers_.size() && position >= answers_[answer].datasets.size()) {
        ++answer;
        position = 0;
      }
    };
    skip_ended_answers();
    if (answer == answers_.size()) return;
    prepare(answers_[answer].datasets[position], prepared_[0]);
    for (std::uint32_t number = 0;; ++number) {
      const std::size_t current_answer = answer;
      const std::size_t current_position = position;
      ++position;
      skip_ended_answers();
      if (answer < answers_.size()) prepare(answers_[answer].datasets[position], prepared_[(number + 1) & 1]);
      add(sources[current_answer], number, static_cast<std::uint32_t>(current_position),
          answers_[current_answer].datasets[current_position], prepared_[number & 1]);
      if (answer == answers_.size()) return;
    }
  }

  // The groups' records, ranked, moved out of the answers into the one list that is returned.
  std::vector<MergedResult> finish(const std::vector<std::string>& ids) {
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      const MergeGroup& group = groups_[g];
      if (group.parent != g) continue;
      // Reciprocal rank fusion: each source adds 1 / (position + 61), summed in list order.
      double score = 1.0 / (static_cast<double>(group.first.position) + 61.0);
      std::size_t sources = 1;
      if (group.more != none) {
        for (const SourceRank& rank : more_[group.more]) score += 1.0 / (static_cast<double>(rank.position) + 61.0);
        sources += more_[group.more].size();
      }
      // Group numbers rise with the order of creation, which breaks ties as the alive groups' places would.
      order_.push_back(pack_rank_key(score, sources, static_cast<std::uint32_t>(g)));
    }
    sort_packed_rank_keys(order_.items());

    std::vector<MergedResult> results;
    results.reserve(order_.size());
    core::prefer_large_pages(results);
    const std::span<const PackedRankKey> order = order_.items();
    for (std::size_t k = 0; k < order.size(); ++k) {
      // Rank order takes the records from all over the answers: the one a few places on is asked
      // for now, so that its lines are in the cache when it is moved.
      if (k + records_ahead < order.size()) prefetch(record_of(groups_[order[k + records_ahead].position]));
      const PackedRankKey& key = order[k];
      const MergeGroup& group = groups_[key.position];
      MergedResult& result = results.emplace_back(MergedResult{std::move(record_of(group)), {}, unpack_score(key)});
      if (group.more == none) {
        result.sources.push_back(ids[group.first.source]);
        continue;
      }
      result.sources.reserve(1 + more_[group.more].size());
      result.sources.push_back(ids[group.first.source]);
      for (const SourceRank& rank : more_[group.more]) result.sources.push_back(ids[rank.source]);
    }
    return results;
  }

 private:
  // Folds one record, its keys written beforehand.
  void add(std::uint32_t source, std::uint32_t number, std::uint32_t position, core::Dataset& record,
           const PreparedRecord& prepared) {
    const RecordKeys& record_keys = prepared.keys;
    const std::size_t count = record_keys.size();
    found_keys_.resize(count);
    found_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t key = lookup(prepared.hashes[i], record_keys.text(i));
      found_keys_[i] = key;
      if (key == none) continue;
      const std::uint32_t group = find(keys_[key].group);
      // Two records of one source are never the same dataset on the strength of a title alone.
      if (record_keys.origin(i) == from_title && lists_source(groups_[group], source)) continue;
      found_.push_back(group);
    }
    std::sort(found_.begin(), found_.end());
    found_.erase(std::unique(found_.begin(), found_.end()), found_.end());

    std::uint32_t target = 0;
    if (found_.empty()) {
      target = static_cast<std::uint32_t>(groups_.size());
      groups_.push_back(MergeGroup{number, target, SourceRank{source, position}, none, none});
    } else {
      // The oldest group keeps its identity; every other group this record touches joins it.
      target = found_.front();
      for (std::size_t i = 1; i < found_.size(); ++i) absorb(target, found_[i]);
      add_source(target, SourceRank{source, position});
      fill_missing(record_of(groups_[target]), record);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (found_keys_[i] == none) {
        insert(prepared.hashes[i], KeyEntry{target, number, record_keys.origin(i)});
      } else {
        point(found_keys_[i], target);
      }
    }
  }

  static constexpr std::size_t records_ahead = 4;

  static void prefetch(const core::Dataset& record) {
    const auto* bytes = reinterpret_cast<const char*>(&record);
    for (std::size_t at = 0; at < sizeof(core::Dataset); at += 64) __builtin_prefetch(bytes + at);
  }

  void prepare(const core::Dataset& record, PreparedRecord& prepared) const {
    prepared.keys.compute(record);
    prepared.hashes.resize(prepared.keys.size());
    for (std::size_t i = 0; i < prepared.keys.size(); ++i) {
      prepared.hashes[i] = hash_key(prepared.keys.text(i), seed_) & hash_mask_;
      __builtin_prefetch(&slots_[home(prepared.hashes[i])]);
    }
  }

  core::Dataset& record_at(std::uint32_t number) {
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), number);
    const auto answer = static_cast<std::size_t>(after - starts_.begin()) - 1;
    return answers_[answer].datasets[number - starts_[answer]];
  }
  core::Dataset& record_of(const MergeGroup& group) { return record_at(group.record); }

  std::uint32_t find(std::uint32_t group) {
    while (groups_[group].parent != group) {
      const std::uint32_t up = groups_[group].parent;
      groups_[group].parent = groups_[up].parent;
      group = up;
    }
    return group;
  }

  bool lists_source(const MergeGroup& group, std::uint32_t source) const {
    if (group.first.source == source) return true;
    if (group.more == none) return false;
    const auto& more = more_[group.more];
    return std::any_of(more.begin(), more.end(), [source](const SourceRank& entry) { return entry.source == source; });
  }

  // A source seen again keeps its better (smaller) position.
  void add_source(std::uint32_t target, SourceRank rank) {
    MergeGroup& group = groups_[target];
    if (group.first.source == rank.source) {
      group.first.position = std::min(group.first.position, rank.position);
      return;
    }
    if (group.more != none) {
      for (SourceRank& entry : more_[group.more]) {
        if (entry.source == rank.source) {
          entry.position = std::min(entry.position, rank.position);
          return;
        }
      }
    } else {
      group.more = static_cast<std::uint32_t>(more_.size());
      more_.emplace_back();
    }
    more_[group.more].push_back(rank);
  }

  // The merged-in record keeps its DOI and publisher (copied, not moved): its keys may have to be
  // written again from it.
  static void fill_missing(core::Dataset& kept, core::Dataset& merged_in) {
    if (!kept.description && merged_in.description) kept.description = std::move(merged_in.description);
    if (!kept.publisher && merged_in.publisher) kept.publisher = merged_in.publisher;
    if (!kept.doi && merged_in.doi) kept.doi = merged_in.doi;
    if (!kept.license && merged_in.license) kept.license = std::move(merged_in.license);
    if (!kept.updated && merged_in.updated) kept.updated = std::move(merged_in.updated);
    if (!kept.size_bytes && merged_in.size_bytes) kept.size_bytes = merged_in.size_bytes;
  }

  void point(std::uint32_t key, std::uint32_t group) {
    const std::uint32_t now = find(keys_[key].group);
    if (now == group) return;
    moved_.push_back(MovedLink{key, groups_[now].moved});
    groups_[now].moved = static_cast<std::uint32_t>(moved_.size() - 1);
    keys_[key].group = group;
  }

  void absorb(std::uint32_t target, std::uint32_t other) {
    MergeGroup& gone = groups_[other];
    gone.parent = target;
    // Keys of the absorbed group that had moved on to a third group come back to the target.
    std::uint32_t link = gone.moved;
    gone.moved = none;
    while (link != none) {
      const MovedLink moved = moved_[link];
      point(moved.key, target);
      link = moved.next;
    }
    const SourceRank first = groups_[other].first;
    const std::uint32_t more = groups_[other].more;
    add_source(target, first);
    if (more != none) {
      for (const SourceRank& rank : more_[more]) add_source(target, rank);
      more_[more] = {};
    }
    fill_missing(record_of(groups_[target]), record_of(groups_[other]));
  }

  // The index: a table of slots, each the high half of a key's hash beside the key's number plus
  // one (0 is an empty slot), probed linearly from the slot the low half picks.
  static std::size_t slots_for(std::size_t count) { return std::clamp<std::size_t>(count, 2, std::size_t{1} << 32); }

  std::size_t home(std::uint64_t hash) const {
    return static_cast<std::size_t>(((hash & 0xFFFFFFFFU) * slot_count_) >> 32);
  }
  std::size_t next(std::size_t at) const { return at + 1 == slot_count_ ? 0 : at + 1; }

  std::uint32_t lookup(std::uint64_t hash, std::string_view text) {
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t at = home(hash);; at = next(at)) {
      const std::uint64_t slot = slots_[at];
      if (slot == 0) return none;
      if (static_cast<std::uint32_t>(slot >> 32) != tag) continue;
      const auto key = static_cast<std::uint32_t>(slot) - 1;
      stored_.clear();
      append_key_from(record_at(keys_[key].record), keys_[key].origin, stored_);
      if (stored_ == text) return key;
    }
  }

  void place(std::uint64_t hash, std::uint32_t key) {
    std::size_t at = home(hash);
    while (slots_[at] != 0) at = next(at);
    slots_[at] = (hash & 0xFFFFFFFF00000000ULL) | (std::uint64_t{key} + 1);
  }

  void insert(std::uint64_t hash, KeyEntry entry) {
    if ((keys_.size() + 1) * 5 > slot_count_ * 4) grow();
    keys_.push_back(entry);
    place(hash, static_cast<std::uint32_t>(keys_.size() - 1));
  }

  // Twice the slots; each key's hash is taken again from its text, written again from its record.
  void grow() {
    slot_count_ = slots_for(slot_count_ * 2);
    grown_slots_ = core::LargePageBlock(slot_count_ * sizeof(std::uint64_t));
    slots_ = reinterpret_cast<std::uint64_t*>(grown_slots_.data());
    for (std::size_t key = 0; key < keys_.size(); ++key) {
      stored_.clear();
      append_key_from(record_at(keys_[key].record), keys_[key].origin, stored_);
      place(hash_key(stored_, seed_) & hash_mask_, static_cast<std::uint32_t>(key));
    }
  }

  std::vector<SourceDatasets>& answers_;
  std::uint64_t hash_mask_;
  std::uint64_t seed_;
  std::vector<std::size_t> starts_;  // number of each answer's first record
  core::LargePageBlock memory_;
  RoomList<MergeGroup> groups_;
  RoomList<KeyEntry> keys_;
  RoomList<PackedRankKey> order_;
  std::uint64_t* slots_ = nullptr;
  std::size_t slot_count_ = 0;
  core::LargePageBlock grown_slots_;
  std::vector<std::vector<SourceRank>> more_;
  std::vector<MovedLink> moved_;
  PreparedRecord prepared_[2];
  std::vector<std::uint32_t> found_keys_;
  std::vector<std::uint32_t> found_;
  std::string stored_;
};

}  // namespace

std::string normalize_title(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  append_normalized_title(title, out);
  return out;
}

std::vector<std::string> identity_keys(const core::Dataset& record) {
  RecordKeys keys;
  keys.compute(record);
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) out.emplace_back(keys.text(i));
  return out;
}

void merge_fields(core::Dataset& kept, core::Dataset&& merged_in) {
  const auto fill = [](auto& field, auto& from) {
    if (!field && from) field = std::move(from);
  };
  fill(kept.description, merged_in.description);
  fill(kept.publisher, merged_in.publisher);
  fill(kept.doi, merged_in.doi);
  fill(kept.license, merged_in.license);
  fill(kept.updated, merged_in.updated);
  fill(kept.size_bytes, merged_in.size_bytes);
}

std::vector<MergedResult> merge_results(std::vector<SourceDatasets> answers, const KeyIndexShape& shape) {
  // Sources are counted by id, so one id listed twice is still one source.
  std::vector<std::string> ids;
  std::vector<std::uint32_t> numbers;
  numbers.reserve(answers.size());
  std::size_t records = 0;
  std::size_t key_room = 0;
  for (SourceDatasets& answer : answers) {
    const auto known = std::find(ids.begin(), ids.end(), answer.source);
    numbers.push_back(static_cast<std::uint32_t>(known - ids.begin()));
    if (known == ids.end()) ids.push_back(std::move(answer.source));
    records += answer.datasets.size();
    for (const core::Dataset& record : answer.datasets) {
      key_room += 1 + record.aliases.size() + (record.doi ? 1 : 0) + (record.publisher ? 1 : 0);
    }
  }

  Fold fold(answers, records, key_room, shape);
  fold.add_all(numbers);
  return fold.finish(ids);
}

std::vector<MergedResult> merge_results(std::vector<SourceDatasets> answers) {
  return merge_results(std::move(answers), KeyIndexShape{});
}

}  // namespace quorvane::engine

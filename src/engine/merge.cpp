#include "engine/merge.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/text.h"
#include "core/utf8.h"
#include "engine/rank.h"

namespace quorvane::engine {
namespace {

constexpr bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool contains_ascii_case_insensitive(std::string_view text, std::string_view needle) {
  if (text.size() < needle.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < needle.size() && same; ++j) same = core::ascii_lower(text[i + j]) == needle[j];
    if (same) return true;
  }
  return false;
}

std::optional<std::string> doi_key(std::string_view text) {
  if (auto doi = core::extract_doi(text)) return "doi:" + *doi;
  return std::nullopt;
}

// A DOI written inside a link: after the resolver's host, or after a "/doi/" path segment.
std::optional<std::string> linked_doi_key(std::string_view text) {
  if (text.size() < 3 || !contains_ascii_case_insensitive(text, "doi")) return std::nullopt;
  const std::string lower = core::lower_text(text);
  const std::string_view marker = core::doi_link_marker();
  if (const std::size_t at = lower.find(marker); at != std::string::npos) {
    return doi_key(std::string_view(lower).substr(at + marker.size()));
  }
  if (const std::size_t at = lower.find("/doi/"); at != std::string::npos) {
    return doi_key(std::string_view(lower).substr(at + 5));
  }
  return std::nullopt;
}

std::optional<std::string> bare_doi_key(std::string_view trimmed) {
  if ((trimmed.size() >= 3 && trimmed.starts_with("10.")) || (trimmed.size() > 3 && trimmed.starts_with("doi:"))) {
    return doi_key(trimmed);
  }
  return std::nullopt;
}

// The link without what never tells two datasets apart: scheme, fragment, "www.", the host's
// case, trailing slashes and utm_ tracking pairs.
std::optional<std::string> url_key(std::string_view trimmed) {
  std::string_view rest;
  if (trimmed.starts_with("https://")) {
    rest = trimmed.substr(8);
  } else if (trimmed.starts_with("http://")) {
    rest = trimmed.substr(7);
  } else {
    return std::nullopt;
  }
  rest = rest.substr(0, rest.find('#'));
  const std::size_t slash = rest.find('/');
  std::string host = core::lower_text(rest.substr(0, slash));
  const std::string_view remainder = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (host.starts_with("www.")) host.erase(0, 4);
  if (host.empty()) return std::nullopt;

  const std::size_t question = remainder.find('?');
  std::string_view path = remainder.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : remainder.substr(question + 1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);

  std::string key;
  key.reserve(4 + host.size() + 1 + path.size() + 1 + query.size());
  key.append("url:").append(host).append("/").append(path);
  char separator = '?';
  std::string_view pairs = query;
  while (!pairs.empty()) {
    const std::size_t amp = pairs.find('&');
    const std::string_view pair = pairs.substr(0, amp);
    pairs = amp == std::string_view::npos ? std::string_view() : pairs.substr(amp + 1);
    if (pair.empty() || pair.starts_with("utm_")) continue;
    key.push_back(separator);
    key.append(pair);
    separator = '&';
  }
  return key;
}

std::optional<std::string> link_key(std::string_view text) {
  if (auto key = linked_doi_key(text)) return key;
  const std::string_view trimmed = core::trim_white_space(text);
  if (auto key = bare_doi_key(trimmed)) return key;
  return url_key(trimmed);
}

void add_key(std::vector<std::string>& keys, std::string key) {
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

// identity_keys into a list kept from record to record.
void identity_keys_into(const core::Dataset& record, std::vector<std::string>& keys) {
  keys.clear();
  if (record.doi) {
    if (auto key = doi_key(*record.doi)) add_key(keys, std::move(*key));
  }
  if (auto key = link_key(record.url)) add_key(keys, std::move(*key));
  for (const std::string& alias : record.aliases) {
    if (auto key = link_key(alias)) add_key(keys, std::move(*key));
  }
  if (record.publisher) {
    std::string title = normalize_title(record.title);
    if (title.size() >= 12) add_key(keys, "title:" + title + "|" + normalize_title(*record.publisher));
  }
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

using KeyNumber = std::uint32_t;
constexpr std::size_t no_list = static_cast<std::size_t>(-1);

struct SourceRank {
  std::size_t source;  // number of the source's id in the run's id list
  std::uint64_t position;
};

// A group's keys. Lists are kept apart from groups so that absorbing a group can keep the larger
// list and move the smaller one into it, whichever group is older: that keeps merging linear when
// thousands of records share a key.
struct KeyList {
  std::vector<KeyNumber> keys;
  // Keys of `keys` that were pointed at another list since they were added. Absorbing the group
  // must point them back at the target; every other key of the list follows the list itself.
  std::vector<KeyNumber> moved_away;
  std::size_t group = 0;
};

// Where a record stands in the answers: the answer's number and the record's position in it.
struct RecordPlace {
  std::size_t answer = 0;
  std::size_t position = 0;
};

// A group's record stays where its answer put it (merged fields are written into it there), so
// that a search of distinct records touches each record's memory once more only, when the ranked
// list is built. Most groups have one source: it is kept inline, further ones in `more`.
struct MergeGroup {
  RecordPlace record;
  SourceRank first;
  std::vector<SourceRank> more;
  std::size_t list = 0;
  bool alive = true;

  std::size_t source_count() const { return 1 + more.size(); }
};

bool lists_source(const MergeGroup& group, std::size_t source) {
  return group.first.source == source ||
         std::any_of(group.more.begin(), group.more.end(),
                     [source](const SourceRank& entry) { return entry.source == source; });
}

// A source seen again keeps its better (smaller) position.
void add_source(MergeGroup& group, SourceRank rank) {
  if (group.first.source == rank.source) {
    group.first.position = std::min(group.first.position, rank.position);
    return;
  }
  for (SourceRank& entry : group.more) {
    if (entry.source == rank.source) {
      entry.position = std::min(entry.position, rank.position);
      return;
    }
  }
  group.more.push_back(rank);
}

// The key index maps each key text to a number; each key number points at one key list, and a key
// list belongs to one group. A key that points at a list is always in that list.
class Fold {
 public:
  explicit Fold(std::vector<SourceDatasets>& answers) : answers_(answers) {}

  void add(std::size_t source, RecordPlace place) {
    core::Dataset& record = at(place);
    identity_keys_into(record, texts_);
    record_keys_.clear();
    found_.clear();
    for (const std::string& text : texts_) {
      const KeyNumber key = intern(text);
      record_keys_.push_back(key);
      const std::size_t list = key_list_[key];
      if (list == no_list) continue;
      const std::size_t group = lists_[list].group;
      // Two records of one source are never the same dataset on the strength of a title alone.
      if (text.starts_with("title:") && lists_source(groups_[group], source)) continue;
      found_.push_back(group);
    }
    std::sort(found_.begin(), found_.end());
    found_.erase(std::unique(found_.begin(), found_.end()), found_.end());

    if (found_.empty()) {
      const std::size_t number = groups_.size();
      const std::size_t list = lists_.size();
      lists_.push_back(KeyList{record_keys_, {}, number});
      groups_.push_back(MergeGroup{place, SourceRank{source, place.position}, {}, list});
      for (const KeyNumber key : record_keys_) point(key, list);
      return;
    }

    // The oldest group keeps its identity; every other group this record touches joins it.
    const std::size_t target = found_.front();
    for (std::size_t i = 1; i < found_.size(); ++i) absorb(target, found_[i]);
    MergeGroup& kept = groups_[target];
    add_source(kept, SourceRank{source, place.position});
    merge_fields(at(kept.record), std::move(record));
    // What is left of the record (its title, link and aliases) is of no more use: its memory goes
    // back for the index to reuse.
    record = core::Dataset{};
    for (const KeyNumber key : record_keys_) {
      if (key_list_[key] == kept.list) continue;
      lists_[kept.list].keys.push_back(key);
      point(key, kept.list);
    }
  }

  // The groups' records, ranked, moved out of the answers into the one list that is returned.
  std::vector<MergedResult> finish(const std::vector<std::string>& ids) {
    std::vector<RankKey> keys;
    std::vector<std::size_t> live;
    live.reserve(groups_.size());
    keys.reserve(groups_.size());
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      const MergeGroup& group = groups_[g];
      if (!group.alive) continue;
      // Reciprocal rank fusion: each source adds 1 / (position + 61), summed in list order.
      double score = 1.0 / (static_cast<double>(group.first.position) + 61.0);
      for (const SourceRank& rank : group.more) score += 1.0 / (static_cast<double>(rank.position) + 61.0);
      keys.push_back(RankKey{score, group.source_count(), live.size()});
      live.push_back(g);
    }
    sort_rank_keys(keys);

    std::vector<MergedResult> results;
    results.reserve(keys.size());
    for (const RankKey& key : keys) {
      const MergeGroup& group = groups_[live[key.position]];
      MergedResult& result = results.emplace_back(MergedResult{std::move(at(group.record)), {}, key.score});
      result.sources.reserve(group.source_count());
      result.sources.push_back(ids[group.first.source]);
      for (const SourceRank& rank : group.more) result.sources.push_back(ids[rank.source]);
    }
    return results;
  }

  void reserve(std::size_t records) {
    groups_.reserve(records);
    lists_.reserve(records);
    index_.reserve(records * 2);
    key_list_.reserve(records * 2);
  }

 private:
  core::Dataset& at(RecordPlace place) { return answers_[place.answer].datasets[place.position]; }

  KeyNumber intern(const std::string& text) {
    const auto [it, added] = index_.try_emplace(text, static_cast<KeyNumber>(key_list_.size()));
    if (added) key_list_.push_back(no_list);
    return it->second;
  }

  void point(KeyNumber key, std::size_t list) {
    const std::size_t before = key_list_[key];
    if (before == list) return;
    if (before != no_list) lists_[before].moved_away.push_back(key);
    key_list_[key] = list;
  }

  void absorb(std::size_t target, std::size_t other) {
    MergeGroup& kept = groups_[target];
    MergeGroup& gone = groups_[other];
    gone.alive = false;
    add_source(kept, gone.first);
    for (const SourceRank& rank : gone.more) add_source(kept, rank);
    merge_fields(at(kept.record), std::move(at(gone.record)));
    at(gone.record) = core::Dataset{};
    gone.more = {};

    const std::size_t kept_list = kept.list;
    const std::size_t gone_list = gone.list;
    // Keys of the absorbed group that had moved on to a third group come back to the target.
    std::vector<KeyNumber> returning;
    for (const KeyNumber key : lists_[gone_list].moved_away) {
      const std::size_t now = key_list_[key];
      if (now != gone_list && now != kept_list) returning.push_back(key);
    }
    lists_[gone_list].moved_away = {};

    const bool keep_target_list = lists_[kept_list].keys.size() >= lists_[gone_list].keys.size();
    const std::size_t large = keep_target_list ? kept_list : gone_list;
    const std::size_t small = keep_target_list ? gone_list : kept_list;
    KeyList& into = lists_[large];
    KeyList& from = lists_[small];
    for (const KeyNumber key : from.keys) {
      if (key_list_[key] == small) key_list_[key] = large;
    }
    into.keys.insert(into.keys.end(), from.keys.begin(), from.keys.end());
    if (!keep_target_list) into.moved_away = std::move(from.moved_away);
    from = KeyList{};
    into.group = target;
    kept.list = large;
    for (const KeyNumber key : returning) point(key, large);
  }

  std::vector<SourceDatasets>& answers_;
  std::vector<MergeGroup> groups_;
  std::vector<KeyList> lists_;
  std::unordered_map<std::string, KeyNumber, StringHash, std::equal_to<>> index_;
  std::vector<std::size_t> key_list_;
  std::vector<std::string> texts_;
  std::vector<KeyNumber> record_keys_;
  std::vector<std::size_t> found_;
};

}  // namespace

std::string normalize_title(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < title.size()) {
    const std::size_t start = pos;
    const char32_t c = core::next_scalar(title, pos);
    const bool keep = c < 0x80 ? is_ascii_alnum(static_cast<char>(c)) : core::is_alphanumeric(c);
    if (!keep) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    if (c < 0x80) {
      out.push_back(core::ascii_lower(static_cast<char>(c)));
    } else {
      out.append(title.substr(start, pos - start));
    }
  }
  return out;
}

std::vector<std::string> identity_keys(const core::Dataset& record) {
  std::vector<std::string> keys;
  keys.reserve(3 + record.aliases.size());
  identity_keys_into(record, keys);
  return keys;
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

std::vector<MergedResult> merge_results(std::vector<SourceDatasets> answers) {
  // Sources are counted by id, so one id listed twice is still one source.
  std::vector<std::string> ids;
  std::vector<std::size_t> numbers;
  std::size_t records = 0;
  for (SourceDatasets& answer : answers) {
    const auto known = std::find(ids.begin(), ids.end(), answer.source);
    numbers.push_back(static_cast<std::size_t>(known - ids.begin()));
    if (known == ids.end()) ids.push_back(std::move(answer.source));
    records += answer.datasets.size();
  }

  Fold fold(answers);
  fold.reserve(records);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::size_t count = answers[i].datasets.size();
    for (std::size_t position = 0; position < count; ++position) {
      fold.add(numbers[i], RecordPlace{i, position});
    }
  }
  return fold.finish(ids);
}

}  // namespace quorvane::engine

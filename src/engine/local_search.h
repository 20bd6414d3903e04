#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset.h"

namespace quorvane::engine {

// Empties `out` and writes the words of `text` into it, lowercased, each preceded by one space.
// A word is a maximal run of letters and digits; ASCII text counts only ASCII ones.
void normalize_words(std::string_view text, std::string& out);

// One step over the words of a normalised text: the next word that is not a stop word, with
// `words` advanced past it; nothing when the words run out.
std::optional<std::string> drop_stop_words(std::string_view& words);

// The query's words, normalised, stop words removed, in query order with repeats kept.
std::vector<std::string> query_tokens(std::string_view query);

// Each token with one space in front: it occurs in a normalised text exactly when a word of the
// text starts with the token.
std::vector<std::string> prefix_tokens(const std::vector<std::string>& tokens);

struct CatalogHit {
  const core::Dataset* record;
  std::uint32_t score;
  std::uint64_t position;
};

// Best first: higher score, then shorter title (bytes), then earlier in the catalogue.
bool hit_before(const CatalogHit& a, const CatalogHit& b);

// Which two-byte word beginnings a normalised text holds, hashed into 256 bits. A token whose
// beginning is missing starts no word of the text, so most records of a walk are passed over
// without reading their text.
struct WordStarts {
  std::array<std::uint64_t, 4> bits{};
  // `bit` from word_start_bit; a negative one (a one-byte token) can't rule anything out.
  bool may_start(int bit) const {
    return bit < 0 || ((bits[static_cast<std::size_t>(bit) >> 6] >> (bit & 63)) & 1U) != 0;
  }
};

// The bit of a prefixed token's first two bytes; -1 when the token has fewer.
int word_start_bit(std::string_view prefixed);

struct NormalizedText {
  const char* data = nullptr;  // nullptr: not written yet
  std::size_t size = 0;
  WordStarts starts;
  std::string_view words() const { return {data, size}; }
};

// The normalised words of a catalogue's titles and descriptions, written on first need and kept,
// so that later queries over the same loaded catalogue only search them.
class CatalogWords {
 public:
  explicit CatalogWords(std::span<const core::Dataset> catalog);
  CatalogWords(const CatalogWords&) = delete;
  CatalogWords& operator=(const CatalogWords&) = delete;
  CatalogWords(CatalogWords&&) = default;
  CatalogWords& operator=(CatalogWords&&) = default;
  ~CatalogWords();

  std::span<const core::Dataset> catalog() const { return catalog_; }
  const NormalizedText& title(std::size_t position);
  // An absent description reads as the empty text.
  const NormalizedText& description(std::size_t position);

 private:
  const NormalizedText& keep(std::string_view text, NormalizedText& slot);

  std::span<const core::Dataset> catalog_;
  std::vector<NormalizedText> titles_;
  std::vector<NormalizedText> descriptions_;
  // Normalised texts sit in large blocks that never move, one allocation per block.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = 0;
  std::size_t block_size_ = 0;
  std::string buffer_;
};

// A piece of normalised text (a prefixed token or a phrase) made ready to be found in texts that were
// never normalised: its characters, the first bytes a raw character can have to lowercase to its
// first letter, and a later byte at a fixed distance where the raw bytes must stand as they are.
struct RawPattern {
  std::string normalized;
  std::vector<char32_t> characters;
  std::array<unsigned char, 4> leads{};
  std::size_t lead_count = 0;
  std::size_t anchor = 0;  // 0: none
  char anchor_byte = 0;    // lowercase; compared with the raw byte's 0x20 bit set
  bool searchable = false;
};

RawPattern raw_pattern(std::string_view normalized);

// Whether the prefixed token occurs in the normalised form of the text: some word of the text
// starts with the token. The text is read as it stands where its bytes settle the answer, and
// normalised into `scratch` only where they don't.
bool starts_a_word(std::string_view text, std::string_view prefixed, std::string& scratch);

// The state of one walk over a catalogue: the query's prefixed tokens and phrase, the running
// position, and either normalised words kept by the caller across queries or, without them, the
// catalogue itself with two buffers reused from record to record.
struct CatalogScan {
  std::span<const core::Dataset> catalog;  // walked when `words` is null
  CatalogWords* words = nullptr;
  std::vector<std::string> prefixed;
  std::vector<int> start_bits;           // word_start_bit of each prefixed token, over kept words
  std::vector<RawPattern> raw_prefixed;  // over a fresh catalogue
  std::string phrase;
  RawPattern raw_phrase;
  std::string title_words;
  std::string description_words;
  std::uint64_t position = 0;
};

CatalogScan start_catalog_scan(std::span<const core::Dataset> catalog, const std::vector<std::string>& tokens);
CatalogScan start_catalog_scan(CatalogWords& words, const std::vector<std::string>& tokens);

// One step of the walk: the next matching record with its score; nothing at the catalogue's end.
std::optional<CatalogHit> score_catalog_hits(CatalogScan& scan);

void sort_catalog_hits(std::vector<CatalogHit>& hits);

// One search over records handed over one at a time, as a catalogue is read from its file: only the
// best `per_source` so far are copied and kept. The records are numbered in the order offered.
class CatalogSearch {
 public:
  CatalogSearch(std::string_view query, std::uint64_t per_source);
  // From the query's tokens (query_tokens), when the caller has them already.
  CatalogSearch(const std::vector<std::string>& tokens, std::uint64_t per_source);

  // False for a query without tokens (or nothing to keep): every record would be passed over.
  bool looks_at_records() const { return keep_ != 0; }
  void offer(const core::Dataset& record);
  // A hit scored elsewhere; its record is copied when it is among the best so far.
  void admit(const CatalogHit& hit);
  // The kept records, best first.
  std::vector<core::Dataset> best() &&;

 private:
  struct Kept {
    CatalogHit hit;  // its record is `copy`
    core::Dataset* copy;
  };
  CatalogScan scan_;
  std::uint64_t keep_ = 0;
  // The worst kept hit on top.
  std::vector<Kept> heap_;
  // A deque, so that kept copies never move while others are added.
  std::deque<core::Dataset> copies_;
};

// Copies of the best `per_source` records of the catalogue for the query, best first. A query
// without tokens finds nothing and looks at no record.
std::vector<core::Dataset> search_catalog(std::span<const core::Dataset> catalog, std::string_view query,
                                          std::uint64_t per_source);
// The same over words kept from earlier queries of the same catalogue.
std::vector<core::Dataset> search_catalog(CatalogWords& words, std::string_view query, std::uint64_t per_source);

}  // namespace quorvane::engine

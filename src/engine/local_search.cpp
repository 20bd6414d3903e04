#include "engine/local_search.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/utf8.h>

#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::engine {
namespace {

constexpr std::array<std::string_view, 12> stop_words = {"a",   "an",  "of",  "in",   "on",   "to",
                                                         "and", "the", "for", "with", "data", "dataset"};

bool is_stop_word(std::string_view word) {
  return std::find(stop_words.begin(), stop_words.end(), word) != stop_words.end();
}

constexpr bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// For each byte: its lowercase form when it is an ASCII letter or digit, else 0.
constexpr std::array<char, 256> ascii_word_table = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 128; ++c) {
    if (is_ascii_alnum(static_cast<unsigned char>(c)))
      table[static_cast<std::size_t>(c)] = core::ascii_lower(static_cast<char>(c));
  }
  return table;
}();

bool icu_alphanumeric(UChar32 c) {
  constexpr std::uint32_t numeric = U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK;
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & numeric) != 0;
}

// Property lookups dominate the walk over non-ASCII text, so the Basic Multilingual Plane's answers
// are computed once per process.
class BmpAlphanumeric {
 public:
  BmpAlphanumeric() {
    for (UChar32 c = 0; c < 0x10000; ++c) bits_[static_cast<std::size_t>(c)] = icu_alphanumeric(c);
  }
  bool operator()(UChar32 c) const { return c < 0x10000 ? bits_[static_cast<std::size_t>(c)] : icu_alphanumeric(c); }

 private:
  std::bitset<0x10000> bits_;
};

bool is_alphanumeric(UChar32 c) {
  static const BmpAlphanumeric table;
  return table(c);
}

// Greek capital sigma lowercases to the final form at the end of a word: preceded by a cased
// letter and not followed by one, case-ignorable characters skipped on both sides.
bool is_final_sigma(std::string_view text, int32_t start, int32_t end) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  bool cased_before = false;
  for (int32_t i = start; i > 0;) {
    UChar32 c;
    U8_PREV(bytes, 0, i, c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE)) continue;
    cased_before = c >= 0 && u_hasBinaryProperty(c, UCHAR_CASED);
    break;
  }
  if (!cased_before) return false;
  for (int32_t i = end; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE)) continue;
    return !(c >= 0 && u_hasBinaryProperty(c, UCHAR_CASED));
  }
  return true;
}

// What one character of a text lowercases to as normalize_words writes it: the dotted capital I
// gives two characters, the capital sigma takes its final form at the end of a word. (The writer
// spells these cases out itself: a shared call cost its loop a quarter of its speed.)
struct Lowered {
  UChar32 first;
  UChar32 second = -1;
};

Lowered lowered(std::string_view text, int32_t start, int32_t end, UChar32 c) {
  if (c == 0x130) return {'i', 0x307};
  if (c == 0x3A3) return {is_final_sigma(text, start, end) ? 0x3C2 : 0x3C3};
  return {u_tolower(c)};
}

// A lowercased character as a normalised text writes it (ASCII lowered once more), or 0 when it
// only separates words.
UChar32 word_character(UChar32 c) {
  if (c < 0x80) return static_cast<unsigned char>(ascii_word_table[static_cast<std::size_t>(c)]);
  return is_alphanumeric(c) ? c : 0;
}

// Writes lowercased characters into a normalised text, opening a word with one space. It writes
// through a raw cursor into room reserved up front: per-character appends cost more than the rest
// of a catalogue walk together.
class WordWriter {
 public:
  explicit WordWriter(char* cursor) : cursor_(cursor) {}
  // Branch-free: word starts in prose are too irregular for the branch predictor.
  void ascii(unsigned char c) {
    const char lower = ascii_word_table[c];
    const bool in_word = lower != 0;
    *cursor_ = ' ';
    cursor_ += static_cast<int>(in_word && !in_word_);
    *cursor_ = lower;
    cursor_ += static_cast<int>(in_word);
    in_word_ = in_word;
  }
  void scalar(UChar32 c) {
    if (c < 0x80) return ascii(static_cast<unsigned char>(c));
    if (is_alphanumeric(c)) {
      start_word();
      int32_t length = 0;
      U8_APPEND_UNSAFE(cursor_, length, c);
      cursor_ += length;
    } else {
      in_word_ = false;
    }
  }
  void separator() { in_word_ = false; }
  char* cursor() const { return cursor_; }

 private:
  void start_word() {
    if (!in_word_) *cursor_++ = ' ';
    in_word_ = true;
  }
  char* cursor_;
  bool in_word_ = false;
};

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// Whether the needle sits at `start` of the text; its two tested bytes are known to match.
bool needle_at(const char* text, std::size_t start, std::string_view needle) {
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (text[start + i] != needle[i]) return false;
  }
  return true;
}

// One search for a needle of two bytes or more: the two bytes it tests many places at once for and
// how far it got.
struct NeedleScan {
  const char* text;
  std::size_t size;
  std::string_view needle;
  std::size_t first;  // offsets in the needle of the two bytes tested
  std::size_t last;
  std::size_t at = 0;  // places before this one are ruled out
};

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool scan_32_at_once(NeedleScan& scan) {
  const __m256i first_byte = _mm256_set1_epi8(scan.needle[scan.first]);
  const __m256i last_byte = _mm256_set1_epi8(scan.needle[scan.last]);
  for (; scan.at + scan.last + 32 <= scan.size; scan.at += 32) {
    const auto* at_first = reinterpret_cast<const __m256i*>(scan.text + scan.at + scan.first);
    const auto* at_last = reinterpret_cast<const __m256i*>(scan.text + scan.at + scan.last);
    const __m256i first_match = _mm256_cmpeq_epi8(_mm256_loadu_si256(at_first), first_byte);
    const __m256i last_match = _mm256_cmpeq_epi8(_mm256_loadu_si256(at_last), last_byte);
    auto candidates = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(first_match, last_match)));
    while (candidates != 0) {
      if (needle_at(scan.text, scan.at + static_cast<std::size_t>(__builtin_ctz(candidates)), scan.needle)) return true;
      candidates &= candidates - 1;
    }
  }
  return false;
}

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif

#if defined(__SSE2__)
bool scan_16_at_once(NeedleScan& scan) {
  const __m128i first_byte = _mm_set1_epi8(scan.needle[scan.first]);
  const __m128i last_byte = _mm_set1_epi8(scan.needle[scan.last]);
  for (; scan.at + scan.last + 16 <= scan.size; scan.at += 16) {
    const auto* at_first = reinterpret_cast<const __m128i*>(scan.text + scan.at + scan.first);
    const auto* at_last = reinterpret_cast<const __m128i*>(scan.text + scan.at + scan.last);
    const __m128i first_match = _mm_cmpeq_epi8(_mm_loadu_si128(at_first), first_byte);
    const __m128i last_match = _mm_cmpeq_epi8(_mm_loadu_si128(at_last), last_byte);
    auto candidates = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(first_match, last_match)));
    while (candidates != 0) {
      if (needle_at(scan.text, scan.at + static_cast<std::size_t>(__builtin_ctz(candidates)), scan.needle)) return true;
      candidates &= candidates - 1;
    }
  }
  return false;
}
#endif

// Whether the needle occurs in the haystack. Most of a walk is spent here, over normalised texts
// that are mostly lowercase letters and single spaces, where glibc's memmem stops too often. This
// tests many places at once for two of the needle's bytes (its first letter and its last byte,
// rarely both present by chance) and compares the whole needle only where both are.
bool contains(std::string_view haystack, std::string_view needle) {
  const std::size_t length = needle.size();
  if (length == 0) return true;
  if (length > haystack.size()) return false;
  if (length == 1) return std::memchr(haystack.data(), needle[0], haystack.size()) != nullptr;
  // Past a leading space (every prefixed token has one), the first letter says more.
  NeedleScan scan{haystack.data(), haystack.size(), needle, length > 2 && needle[0] == ' ' ? 1U : 0U, length - 1};
#if defined(__x86_64__)
  if (has_avx2() && scan_32_at_once(scan)) return true;
#endif
#if defined(__SSE2__)
  if (scan_16_at_once(scan)) return true;
#endif
  for (; scan.at + length <= scan.size; ++scan.at) {
    if (scan.text[scan.at + scan.first] == needle[scan.first] && needle_at(scan.text, scan.at, needle)) return true;
  }
  return false;
}

// Whether a word of a raw ASCII text starts at `at` with the word (lowercase ASCII letters and
// digits): what the prefixed word finds in the text's normalised form, read off the text as it is.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at > 0 && ascii_word_table[static_cast<unsigned char>(text[at - 1])] != 0) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_word_table[static_cast<unsigned char>(text[at + i])] != word[i]) return false;
  }
  return true;
}

// One search of a raw ASCII text for a word start, its first and last letters tested at many places
// at once. Setting the 0x20 bit lowercases every letter; the few other bytes it makes look like a
// letter or digit are turned away by word_at.
struct FoldedScan {
  std::string_view text;
  std::string_view word;
  std::size_t at = 0;  // places before this one are ruled out
  // In text beyond ASCII, a place after a byte of a longer character may or may not be a word
  // start (the character may be a letter): such places are noted, not taken.
  bool mixed = false;
  bool unsure = false;

  bool found_at(std::size_t place) {
    if (!word_at(text, place, word)) return false;
    if (mixed && place > 0 && static_cast<unsigned char>(text[place - 1]) >= 0x80) {
      unsure = true;
      return false;
    }
    return true;
  }
};

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool fold_scan_32_at_once(FoldedScan& scan) {
  const std::size_t last = scan.word.size() - 1;
  const __m256i fold = _mm256_set1_epi8(0x20);
  const __m256i first_byte = _mm256_set1_epi8(scan.word.front());
  const __m256i last_byte = _mm256_set1_epi8(scan.word.back());
  for (; scan.at + last + 32 <= scan.text.size(); scan.at += 32) {
    const auto* at_first = reinterpret_cast<const __m256i*>(scan.text.data() + scan.at);
    const auto* at_last = reinterpret_cast<const __m256i*>(scan.text.data() + scan.at + last);
    const __m256i first_match = _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_loadu_si256(at_first), fold), first_byte);
    const __m256i last_match = _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_loadu_si256(at_last), fold), last_byte);
    auto candidates = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(first_match, last_match)));
    while (candidates != 0) {
      if (scan.found_at(scan.at + static_cast<std::size_t>(__builtin_ctz(candidates)))) return true;
      candidates &= candidates - 1;
    }
  }
  return false;
}
#endif

#if defined(__SSE2__)
bool fold_scan_16_at_once(FoldedScan& scan) {
  const std::size_t last = scan.word.size() - 1;
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i first_byte = _mm_set1_epi8(scan.word.front());
  const __m128i last_byte = _mm_set1_epi8(scan.word.back());
  for (; scan.at + last + 16 <= scan.text.size(); scan.at += 16) {
    const auto* at_first = reinterpret_cast<const __m128i*>(scan.text.data() + scan.at);
    const auto* at_last = reinterpret_cast<const __m128i*>(scan.text.data() + scan.at + last);
    const __m128i first_match = _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(at_first), fold), first_byte);
    const __m128i last_match = _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(at_last), fold), last_byte);
    auto candidates = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(first_match, last_match)));
    while (candidates != 0) {
      if (scan.found_at(scan.at + static_cast<std::size_t>(__builtin_ctz(candidates)))) return true;
      candidates &= candidates - 1;
    }
  }
  return false;
}
#endif

// Whether a word of the text starts with the word (a token without its space), read off the raw
// text. In ASCII text the answer is exact; beyond ASCII it is exact where the letters follow an
// ASCII byte, and unsure where they follow part of a longer character.
enum class RawFind { No, Yes, Unsure };

RawFind find_word_start(std::string_view text, std::string_view word, bool mixed) {
  // The normalised form of ASCII text holds only ASCII: a token with any other byte is never in it.
  if (word.empty() || word.size() > text.size() || !core::is_ascii(word)) return RawFind::No;
  FoldedScan scan{text, word};
  scan.mixed = mixed;
  const auto found = [&scan] {
#if defined(__x86_64__)
    if (has_avx2() && fold_scan_32_at_once(scan)) return true;
#endif
#if defined(__SSE2__)
    if (fold_scan_16_at_once(scan)) return true;
#endif
    for (; scan.at + scan.word.size() <= scan.text.size(); ++scan.at) {
      if (scan.found_at(scan.at)) return true;
    }
    return false;
  };
  if (found()) return RawFind::Yes;
  return scan.unsure ? RawFind::Unsure : RawFind::No;
}

// The longest text normalize_words reads to its end; a longer one is cut there.
constexpr std::size_t longest_normalized_text = INT32_MAX / 2 - 8;

// Every character that lowercasing changes, by what it lowercases to: with the letter itself, these
// are the raw characters that can stand for a letter of a normalised text.
class CapitalForms {
 public:
  CapitalForms() {
    UErrorCode status = U_ZERO_ERROR;
    const USet* changing = u_getBinaryPropertySet(UCHAR_CHANGES_WHEN_LOWERCASED, &status);
    if (U_FAILURE(status)) return;
    for (int32_t item = 0; item < uset_getItemCount(changing); ++item) {
      UChar32 first = 0;
      UChar32 last = 0;
      status = U_ZERO_ERROR;
      if (uset_getItem(changing, item, &first, &last, nullptr, 0, &status) != 0 || U_FAILURE(status)) return;
      for (UChar32 c = first; c <= last; ++c) pairs_.push_back({u_tolower(c), c});
    }
    // The capital sigma also gives the final form, by its place in the word.
    pairs_.push_back({0x3C2, 0x3A3});
    std::sort(pairs_.begin(), pairs_.end());
    complete_ = true;
  }
  // False when the character data could not be read: then nothing can be ruled out.
  bool complete() const { return complete_; }
  template <class Visit>
  void each_capital_of(UChar32 lower, Visit visit) const {
    auto at = std::lower_bound(pairs_.begin(), pairs_.end(), std::pair<UChar32, UChar32>{lower, 0});
    for (; at != pairs_.end() && at->first == lower; ++at) visit(at->second);
  }

 private:
  std::vector<std::pair<UChar32, UChar32>> pairs_;
  bool complete_ = false;
};

const CapitalForms& capital_forms() {
  static const CapitalForms forms;
  return forms;
}

// Calls `visit` with each character other than `lower` itself that lowercases to it; false when that
// cannot be known. The table is built only for a letter beyond ASCII: an ASCII letter's are its
// capital and, for k and i, the Kelvin sign and the dotted capital I, the only characters beyond
// ASCII that lowercase into it. Building the table costs a search over ASCII words half a
// millisecond and the pages of the character data it reads.
template <class Visit>
bool each_capital_of(UChar32 lower, Visit visit) {
  if (lower < 0x80) {
    if (lower >= 'a' && lower <= 'z') visit(lower - 0x20);
    if (lower == 'k') visit(0x212A);
    if (lower == 'i') visit(0x130);
    return true;
  }
  if (!capital_forms().complete()) return false;
  capital_forms().each_capital_of(lower, visit);
  return true;
}

// Whether the normalised text, written from the character at `at` on, begins with the pattern. A
// pattern that begins with a space must meet a word start there: the character before is no part
// of a word. The text is well-formed UTF-8 and `at` starts a character.
bool pattern_at(std::string_view text, std::size_t at, const RawPattern& pattern) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  const std::vector<char32_t>& want = pattern.characters;
  auto i = static_cast<int32_t>(at);
  bool in_word = true;
  if (want.front() == U' ') {
    in_word = false;
    if (i > 0 && bytes[i - 1] < 0x80) {
      in_word = ascii_word_table[bytes[i - 1]] != 0;
    } else if (i > 0) {
      int32_t start = i;
      UChar32 c;
      U8_PREV(bytes, 0, start, c);
      const Lowered lower = lowered(text, start, i, c);
      in_word = word_character(lower.second >= 0 ? lower.second : lower.first) != 0;
    }
    if (in_word) return false;
  }
  std::size_t matched = 0;
  const auto written = [&](UChar32 c) {
    const UChar32 letter = word_character(c);
    if (letter == 0) {
      in_word = false;
      return true;
    }
    if (!in_word) {
      if (want[matched] != U' ') return false;
      if (++matched == want.size()) return true;
      in_word = true;
    }
    return want[matched++] == static_cast<char32_t>(letter);
  };
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0x80) {
      if (!written(c)) return false;
    } else {
      const Lowered lower = lowered(text, start, i, c);
      if (!written(lower.first)) return false;
      if (matched < want.size() && lower.second >= 0 && !written(lower.second)) return false;
    }
    if (matched == want.size()) return true;
  }
  return false;
}

// Whether the pattern occurs in the normalised form of a well-formed UTF-8 text, read off the text
// as it stands: only where a character that may lowercase to the pattern's first letter stands, and
// its fixed later byte too, is the text read character by character.
RawFind find_in_raw(std::string_view text, const RawPattern& pattern) {
  if (!pattern.searchable || text.size() > longest_normalized_text) return RawFind::Unsure;
  const auto may_start = [&](std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    for (std::size_t l = 0; l < pattern.lead_count; ++l) {
      if (pattern.leads[l] == byte) {
        return pattern.anchor == 0 || (text[at + pattern.anchor] | 0x20) == pattern.anchor_byte;
      }
    }
    return false;
  };
  std::size_t at = 0;
#if defined(__SSE2__)
  // Unused places repeat a lead byte, so that four comparisons always serve.
  const auto lead = [&](std::size_t l) {
    return _mm_set1_epi8(static_cast<char>(pattern.leads[std::min(l, pattern.lead_count - 1)]));
  };
  const __m128i lead0 = lead(0);
  const __m128i lead1 = lead(1);
  const __m128i lead2 = lead(2);
  const __m128i lead3 = lead(3);
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i anchor_byte = _mm_set1_epi8(pattern.anchor_byte);
  for (; at + pattern.anchor + 16 <= text.size(); at += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    __m128i match = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(first, lead0), _mm_cmpeq_epi8(first, lead1)),
                                 _mm_or_si128(_mm_cmpeq_epi8(first, lead2), _mm_cmpeq_epi8(first, lead3)));
    if (pattern.anchor != 0) {
      const __m128i later = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + pattern.anchor));
      match = _mm_and_si128(match, _mm_cmpeq_epi8(_mm_or_si128(later, fold), anchor_byte));
    }
    auto candidates = static_cast<unsigned>(_mm_movemask_epi8(match));
    while (candidates != 0) {
      if (pattern_at(text, at + static_cast<std::size_t>(__builtin_ctz(candidates)), pattern)) return RawFind::Yes;
      candidates &= candidates - 1;
    }
  }
#endif
  for (; at + pattern.anchor < text.size(); ++at) {
    if (may_start(at) && pattern_at(text, at, pattern)) return RawFind::Yes;
  }
  return RawFind::No;
}

// Normalised texts of kept words sit in blocks that start small, so that a small catalogue costs
// little, and grow to this size.
constexpr std::size_t first_words_block = std::size_t{16} << 10;
constexpr std::size_t words_block_size = std::size_t{1} << 20;

}  // namespace

RawPattern raw_pattern(std::string_view normalized) {
  RawPattern pattern;
  pattern.normalized = std::string(normalized);
  if (normalized.size() > longest_normalized_text) return pattern;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(normalized.data());
  const auto length = static_cast<int32_t>(normalized.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return pattern;
    pattern.characters.push_back(static_cast<char32_t>(c));
  }
  const std::vector<char32_t>& characters = pattern.characters;
  const std::size_t first = !characters.empty() && characters.front() == U' ' ? 1 : 0;
  if (first >= characters.size()) return pattern;
  const auto letter = static_cast<UChar32>(characters[first]);
  if (word_character(letter) != letter) return pattern;
  bool too_many = false;
  const auto add_lead = [&](UChar32 c) {
    std::array<std::uint8_t, U8_MAX_LENGTH> encoded{};
    int32_t size = 0;
    U8_APPEND_UNSAFE(encoded.data(), size, c);
    unsigned char* end = pattern.leads.data() + pattern.lead_count;
    if (std::find(pattern.leads.data(), end, encoded[0]) != end) return;
    if (pattern.lead_count == pattern.leads.size()) {
      too_many = true;
      return;
    }
    pattern.leads[pattern.lead_count++] = encoded[0];
  };
  if (letter < 0x80 || u_tolower(letter) == letter) add_lead(letter);
  if (!each_capital_of(letter, add_lead) || too_many || pattern.lead_count == 0) return pattern;
  // Only the Kelvin sign and the dotted capital I lowercase into ASCII, so every other ASCII letter
  // or digit of the normalised text stands as one byte of the raw text, in either case.
  const auto single_byte = [](char32_t c) { return c < 0x80 && c != U'i' && c != U'k' && c != U' '; };
  if (single_byte(characters[first])) {
    std::size_t last = first;
    while (last + 1 < characters.size() && single_byte(characters[last + 1])) ++last;
    pattern.anchor = last - first;
    pattern.anchor_byte = static_cast<char>(characters[last]);
  }
  pattern.searchable = true;
  return pattern;
}

void normalize_words(std::string_view text, std::string& out) {
  out.clear();
  // Each source byte gives at most two output bytes (a space and itself); a lowercased character
  // never takes more than twice the bytes of the original plus its space.
  out.resize(text.size() * 2 + 8);
  WordWriter words(out.data());
  if (core::is_ascii(text)) {
    for (unsigned char c : text) words.ascii(c);
    out.resize(static_cast<std::size_t>(words.cursor() - out.data()));
    return;
  }
  // Full lowercasing differs from the per-character mapping only for the dotted capital I (two
  // characters) and the final sigma; the word split then runs over the lowercased characters.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min(text.size(), longest_normalized_text));
  for (int32_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      words.ascii(bytes[i++]);
      continue;
    }
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      words.separator();
    } else if (c == 0x130) {
      words.scalar('i');
      words.scalar(0x307);
    } else if (c == 0x3A3) {
      words.scalar(is_final_sigma(text, start, i) ? 0x3C2 : 0x3C3);
    } else {
      words.scalar(u_tolower(c));
    }
  }
  out.resize(static_cast<std::size_t>(words.cursor() - out.data()));
}

std::optional<std::string> drop_stop_words(std::string_view& words) {
  while (!words.empty()) {
    const std::size_t start = words.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    std::size_t end = words.find(' ', start);
    if (end == std::string_view::npos) end = words.size();
    const std::string_view word = words.substr(start, end - start);
    words.remove_prefix(end);
    if (!is_stop_word(word)) return std::string(word);
  }
  words = {};
  return std::nullopt;
}

std::vector<std::string> query_tokens(std::string_view query) {
  std::string normalized;
  normalize_words(query, normalized);
  std::vector<std::string> tokens;
  std::string_view words = normalized;
  while (auto token = drop_stop_words(words)) tokens.push_back(std::move(*token));
  return tokens;
}

std::vector<std::string> prefix_tokens(const std::vector<std::string>& tokens) {
  std::vector<std::string> prefixed;
  prefixed.reserve(tokens.size());
  for (const auto& token : tokens) prefixed.push_back(" " + token);
  return prefixed;
}

bool hit_before(const CatalogHit& a, const CatalogHit& b) {
  if (a.score != b.score) return a.score > b.score;
  const std::size_t a_title = a.record->title.size();
  const std::size_t b_title = b.record->title.size();
  if (a_title != b_title) return a_title < b_title;
  return a.position < b.position;
}

CatalogWords::CatalogWords(std::span<const core::Dataset> catalog)
    : catalog_(catalog), titles_(catalog.size()), descriptions_(catalog.size()) {}

CatalogWords::~CatalogWords() = default;

int word_start_bit(std::string_view prefixed) {
  if (prefixed.size() < 3) return -1;
  const auto first = static_cast<unsigned char>(prefixed[1]);
  const auto second = static_cast<unsigned char>(prefixed[2]);
  return static_cast<int>((first * 31U + second) & 255U);
}

const NormalizedText& CatalogWords::keep(std::string_view text, NormalizedText& slot) {
  normalize_words(text, buffer_);
  if (buffer_.size() > block_size_ - block_used_) {
    // Never filled with zeros: every byte handed out is written first.
    const std::size_t next = block_size_ == 0 ? first_words_block : std::min(words_block_size, block_size_ * 2);
    block_size_ = std::max(next, buffer_.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
    block_used_ = 0;
  }
  // An empty text still needs a non-null start to read as written.
  static const char empty = 0;
  char* at = buffer_.empty() ? nullptr : blocks_.back().get() + block_used_;
  if (at != nullptr) std::memcpy(at, buffer_.data(), buffer_.size());
  block_used_ += buffer_.size();
  slot = NormalizedText{at == nullptr ? &empty : at, buffer_.size(), {}};
  // Every word follows a space; a one-byte word marks its letter followed by the next space or 0.
  buffer_.push_back(' ');
  for (std::size_t i = 0; i + 2 < buffer_.size(); ++i) {
    if (buffer_[i] != ' ') continue;
    const int bit = word_start_bit(std::string_view(buffer_).substr(i, 3));
    slot.starts.bits[static_cast<std::size_t>(bit) >> 6] |= std::uint64_t{1} << (bit & 63);
  }
  return slot;
}

const NormalizedText& CatalogWords::title(std::size_t position) {
  NormalizedText& slot = titles_[position];
  if (slot.data != nullptr) return slot;
  return keep(catalog_[position].title, slot);
}

const NormalizedText& CatalogWords::description(std::size_t position) {
  NormalizedText& slot = descriptions_[position];
  if (slot.data != nullptr) return slot;
  const auto& text = catalog_[position].description;
  return keep(text ? std::string_view(*text) : std::string_view(), slot);
}

CatalogScan start_catalog_scan(CatalogWords& words, const std::vector<std::string>& tokens) {
  CatalogScan scan;
  scan.words = &words;
  scan.prefixed = prefix_tokens(tokens);
  for (const auto& token : scan.prefixed) scan.start_bits.push_back(word_start_bit(token));
  scan.phrase = core::join_strings(tokens, " ");
  return scan;
}

CatalogScan start_catalog_scan(std::span<const core::Dataset> catalog, const std::vector<std::string>& tokens) {
  CatalogScan scan;
  scan.catalog = catalog;
  scan.prefixed = prefix_tokens(tokens);
  for (const auto& token : scan.prefixed) scan.raw_prefixed.push_back(raw_pattern(token));
  scan.phrase = core::join_strings(tokens, " ");
  scan.raw_phrase = raw_pattern(scan.phrase);
  return scan;
}

namespace {

// Whether lowercasing the text can give an ASCII letter or digit that is not one already: only the
// dotted capital I and the Kelvin sign do.
bool lowers_into_ascii(std::string_view text) {
  return text.find("\xC4\xB0") != std::string_view::npos || text.find("\xE2\x84\xAA") != std::string_view::npos;
}

// A record's text as a walk over a freshly loaded catalogue reads it: as it stands where its bytes
// settle what the normalised text holds, normalised once, on first need, into the walk's buffer
// where they don't. A token can only start a word of the normalised text where a raw character
// that lowercases to its first letter stands, so most texts are settled without normalising them.
class FreshText {
 public:
  FreshText(std::string_view raw, std::string& buffer) : raw_(raw), buffer_(buffer) {}

  // `pattern` is the prefixed token made ready for raw text; without one it is made when needed.
  bool holds(std::string_view prefixed, const RawPattern* pattern) {
    classify();
    if (prefixed.size() < 2) return form_ != Form::Ascii && contains(normalized(), prefixed);
    const std::string_view word = prefixed.substr(1);
    if (form_ == Form::Ascii) return find_word_start(raw_, word, false) == RawFind::Yes;
    if (form_ == Form::Raw) {
      if (!may_lower_into_ascii_ && core::is_ascii(word)) {
        const RawFind found = find_word_start(raw_, word, true);
        if (found != RawFind::Unsure) return found == RawFind::Yes;
      }
      if (well_formed()) {
        RawPattern made;
        if (pattern == nullptr) pattern = &(made = raw_pattern(prefixed));
        const RawFind found = find_in_raw(raw_, *pattern);
        if (found != RawFind::Unsure) return found == RawFind::Yes;
      }
    }
    return contains(normalized(), prefixed);
  }

  // Whether the pattern stands anywhere in the normalised text, inside a word or not.
  bool has(const RawPattern& pattern) {
    classify();
    if (form_ == Form::Ascii || (form_ == Form::Raw && well_formed())) {
      const RawFind found = find_in_raw(raw_, pattern);
      if (found != RawFind::Unsure) return found == RawFind::Yes;
    }
    return contains(normalized(), pattern.normalized);
  }

  std::string_view normalized() {
    if (form_ != Form::Normalized) {
      normalize_words(raw_, buffer_);
      form_ = Form::Normalized;
    }
    return buffer_;
  }

 private:
  // Raw: not ASCII, not normalised yet.
  enum class Form { Unknown, Ascii, Raw, Normalized };

  void classify() {
    if (form_ != Form::Unknown) return;
    if (core::is_ascii(raw_)) {
      form_ = Form::Ascii;
      return;
    }
    form_ = Form::Raw;
    may_lower_into_ascii_ = lowers_into_ascii(raw_);
  }

  // Asked only once an ASCII word can't settle the answer: most texts never need it.
  bool well_formed() {
    if (well_formed_ == Check::Unknown) well_formed_ = core::is_valid_utf8(raw_) ? Check::Yes : Check::No;
    return well_formed_ == Check::Yes;
  }

  std::string_view raw_;
  std::string& buffer_;
  Form form_ = Form::Unknown;
  bool may_lower_into_ascii_ = false;
  enum class Check { Unknown, Yes, No };
  Check well_formed_ = Check::Unknown;
};

}  // namespace

bool starts_a_word(std::string_view text, std::string_view prefixed, std::string& scratch) {
  return FreshText(text, scratch).holds(prefixed, nullptr);
}

namespace {

// Normalising every text of a catalogue for one query cost more than the search itself: texts are
// searched as they stand wherever their bytes settle the answer.
std::optional<std::uint32_t> score_fresh_record(CatalogScan& scan, const core::Dataset& record) {
  FreshText title(record.title, scan.title_words);
  FreshText description(record.description ? std::string_view(*record.description) : std::string_view(),
                        scan.description_words);
  std::uint32_t score = 0;
  for (std::size_t i = 0; i < scan.prefixed.size(); ++i) {
    const std::string& token = scan.prefixed[i];
    const RawPattern* pattern = &scan.raw_prefixed[i];
    if (title.holds(token, pattern)) {
      score = saturating_add(score, 3);
      continue;
    }
    if (!description.holds(token, pattern)) return std::nullopt;
    score = saturating_add(score, 1);
  }
  // A plain substring test: with one token the bonus also comes when it stands inside a word.
  if (title.has(scan.raw_phrase)) score = saturating_add(score, 10);
  return score;
}

std::optional<CatalogHit> score_fresh_hits(CatalogScan& scan) {
  while (scan.position < scan.catalog.size()) {
    const std::uint64_t position = scan.position++;
    const core::Dataset& record = scan.catalog[position];
    if (auto score = score_fresh_record(scan, record)) return CatalogHit{&record, *score, position};
  }
  return std::nullopt;
}

}  // namespace

std::optional<CatalogHit> score_catalog_hits(CatalogScan& scan) {
  if (scan.words == nullptr) return score_fresh_hits(scan);
  CatalogWords& words = *scan.words;
  const std::span<const core::Dataset> catalog = words.catalog();
  while (scan.position < catalog.size()) {
    const std::uint64_t position = scan.position++;
    const NormalizedText& title = words.title(position);
    const NormalizedText* description = nullptr;
    // Every token must start a word somewhere: the word starts of both texts rule most records out
    // before any text is read, whichever token it is that misses.
    bool matched = true;
    for (const int bit : scan.start_bits) {
      if (title.starts.may_start(bit)) continue;
      if (description == nullptr) description = &words.description(position);
      if (!description->starts.may_start(bit)) {
        matched = false;
        break;
      }
    }
    if (!matched) continue;
    std::uint32_t score = 0;
    for (std::size_t i = 0; i < scan.prefixed.size(); ++i) {
      const std::string& token = scan.prefixed[i];
      const int bit = scan.start_bits[i];
      if (title.starts.may_start(bit) && contains(title.words(), token)) {
        score = saturating_add(score, 3);
        continue;
      }
      if (description == nullptr) description = &words.description(position);
      if (!description->starts.may_start(bit) || !contains(description->words(), token)) {
        matched = false;
        break;
      }
      score = saturating_add(score, 1);
    }
    if (!matched) continue;
    // A plain substring test: with one token the bonus also comes when it stands inside a word.
    if (contains(title.words(), scan.phrase)) score = saturating_add(score, 10);
    return CatalogHit{&catalog[position], score, position};
  }
  return std::nullopt;
}

namespace {

// A plain insertion sort for the few hits of a usual search; the order is total, so the method
// does not change the result.
template <class Hit, class Before>
void sort_best_first(std::vector<Hit>& hits, Before before) {
  if (hits.size() > 20) {
    std::sort(hits.begin(), hits.end(), before);
    return;
  }
  for (std::size_t i = 1; i < hits.size(); ++i) {
    Hit hit = hits[i];
    std::size_t j = i;
    for (; j > 0 && before(hit, hits[j - 1]); --j) hits[j] = hits[j - 1];
    hits[j] = hit;
  }
}

}  // namespace

void sort_catalog_hits(std::vector<CatalogHit>& hits) { sort_best_first(hits, hit_before); }

CatalogSearch::CatalogSearch(std::string_view query, std::uint64_t per_source)
    : CatalogSearch(query_tokens(query), per_source) {}

CatalogSearch::CatalogSearch(const std::vector<std::string>& tokens, std::uint64_t per_source) {
  if (tokens.empty() || per_source == 0) return;
  scan_ = start_catalog_scan(std::span<const core::Dataset>(), tokens);
  keep_ = per_source;
}

void CatalogSearch::offer(const core::Dataset& record) {
  if (keep_ == 0) return;
  const std::uint64_t position = scan_.position++;
  if (auto score = score_fresh_record(scan_, record)) admit(CatalogHit{&record, *score, position});
}

void CatalogSearch::admit(const CatalogHit& hit) {
  const auto before = [](const Kept& a, const Kept& b) { return hit_before(a.hit, b.hit); };
  if (heap_.size() < keep_) {
    copies_.push_back(*hit.record);
    heap_.push_back(Kept{CatalogHit{&copies_.back(), hit.score, hit.position}, &copies_.back()});
    std::push_heap(heap_.begin(), heap_.end(), before);
    return;
  }
  if (!hit_before(hit, heap_.front().hit)) return;
  // The worst kept hit gives its place, and its copy's buffers, to the new one.
  std::pop_heap(heap_.begin(), heap_.end(), before);
  Kept& worst = heap_.back();
  *worst.copy = *hit.record;
  worst.hit = CatalogHit{worst.copy, hit.score, hit.position};
  std::push_heap(heap_.begin(), heap_.end(), before);
}

std::vector<core::Dataset> CatalogSearch::best() && {
  sort_best_first(heap_, [](const Kept& a, const Kept& b) { return hit_before(a.hit, b.hit); });
  std::vector<core::Dataset> found;
  found.reserve(heap_.size());
  for (const Kept& kept : heap_) found.push_back(std::move(*kept.copy));
  return found;
}

std::vector<core::Dataset> search_catalog(CatalogWords& words, std::string_view query, std::uint64_t per_source) {
  const std::vector<std::string> tokens = query_tokens(query);
  CatalogSearch search(tokens, per_source);
  if (!search.looks_at_records()) return {};
  CatalogScan scan = start_catalog_scan(words, tokens);
  while (auto hit = score_catalog_hits(scan)) search.admit(*hit);
  return std::move(search).best();
}

std::vector<core::Dataset> search_catalog(std::span<const core::Dataset> catalog, std::string_view query,
                                          std::uint64_t per_source) {
  CatalogSearch search(query, per_source);
  if (!search.looks_at_records()) return {};
  for (const core::Dataset& record : catalog) search.offer(record);
  return std::move(search).best();
}

}  // namespace quorvane::engine

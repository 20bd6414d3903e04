#include "core/cache_entry_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/answer_memory.h"
#include "core/owned_folder.h"
#include "core/text.h"
#include "core/text_file.h"
#include "core/utf8.h"

namespace quorvane::core {

namespace {

// Deeper nesting than this is no file we wrote; refusing it keeps the recursion bounded.
constexpr int max_depth = 128;

// A strict reader of exactly the entry's shape. A general JSON parser would quietly keep one of two
// equal keys and accept types the format does not allow; here every violation makes the whole
// file unreadable.
class EntryReader {
 public:
  explicit EntryReader(std::string_view text, const RecordTaker* take = nullptr) : text_(text), take_(take) {}

  std::optional<Entry> read(EntryValue expected) {
    Entry entry;
    skip_space();
    bool ok = false;
    if (peek() == '{') {
      ok = read_envelope_object(entry, expected);
    } else if (peek() == '[') {
      ok = read_envelope_array(entry, expected);
    }
    if (!ok) return std::nullopt;
    skip_space();
    if (pos_ != text_.size()) return std::nullopt;
    return entry;
  }

 private:
  enum Field : std::size_t {
    Title,
    Url,
    Description,
    Publisher,
    Doi,
    License,
    Updated,
    SizeBytes,
    Popularity,
    Aliases,
    FieldCount,
  };
  static constexpr std::array<std::string_view, FieldCount> field_names = {
      "title", "url", "description", "publisher", "doi", "license", "updated", "size_bytes", "popularity", "aliases"};

  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  void skip_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool consume(char c) {
    skip_space();
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // At a value: true when it is null, which is then consumed.
  bool null_here() {
    skip_space();
    return peek() == 'n' && literal("null");
  }

  // Calls `element` for each element of an array at the current position; `element` reads one
  // value. Gives false on any malformation.
  template <class F>
  bool each_element(F&& element) {
    if (!consume('[')) return false;
    if (consume(']')) return true;
    do {
      if (!element()) return false;
    } while (consume(','));
    return consume(']');
  }

  // The same for the members of an object: `member` gets the decoded key with the position at
  // its value.
  template <class F>
  bool each_member(F&& member) {
    if (!consume('{')) return false;
    if (consume('}')) return true;
    do {
      std::string key;
      if (!read_string(key) || !consume(':')) return false;
      if (!member(key)) return false;
    } while (consume(','));
    return consume('}');
  }

  bool read_hex4(std::uint32_t& value) {
    if (text_.size() - pos_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_value(text_[pos_++]);
      if (digit < 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // A JSON string, decoded. Raw control characters, unknown escapes and unpaired surrogates are
  // malformed.
  bool read_string(std::string& out) {
    out.clear();
    if (!consume('"')) return false;
    for (;;) {
      std::size_t run = pos_;
      // Eight bytes at a time while none ends the run: a quote, a backslash or a control.
      constexpr std::uint64_t ones = 0x0101010101010101ULL;
      constexpr std::uint64_t highs = 0x8080808080808080ULL;
      while (text_.size() - run >= 8) {
        std::uint64_t word;
        std::memcpy(&word, text_.data() + run, 8);
        const std::uint64_t quote = word ^ (ones * '"');
        const std::uint64_t backslash = word ^ (ones * '\\');
        const std::uint64_t stops =
            ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((word - ones * 0x20) & ~word);
        if ((stops & highs) != 0) break;
        run += 8;
      }
      while (run < text_.size()) {
        auto byte = static_cast<unsigned char>(text_[run]);
        if (byte == '"' || byte == '\\' || byte < 0x20) break;
        ++run;
      }
      out.append(text_, pos_, run - pos_);
      pos_ = run;
      if (pos_ >= text_.size()) return false;
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') return false;
      if (pos_ >= text_.size()) return false;
      char escape = text_[pos_++];
      switch (escape) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          std::uint32_t unit;
          if (!read_hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low;
            if (!literal("\\u") || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, static_cast<char32_t>(unit));
          break;
        }
        default:
          return false;
      }
    }
  }

  // A JSON number of any form; only its syntax is checked.
  bool skip_number() {
    std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    auto digits = [&] {
      std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (peek() == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return false;
    }
    if (peek() == '.') {
      ++pos_;
      if (digits() == 0) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (digits() == 0) return false;
    }
    return pos_ > start;
  }

  // A non-negative integer that fits in 64 bits, without fraction or exponent.
  bool read_u64(std::uint64_t& value) {
    skip_space();
    std::size_t start = pos_;
    if (!skip_number()) return false;
    std::string_view number = text_.substr(start, pos_ - start);
    value = 0;
    for (char c : number) {
      if (c < '0' || c > '9') return false;
      auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    }
    return true;
  }

  // Any JSON value, checked for syntax and dropped.
  bool skip_value(int depth) {
    if (depth > max_depth) return false;
    skip_space();
    std::string scratch;
    switch (peek()) {
      case '{':
        return each_member([&](const std::string&) { return skip_value(depth + 1); });
      case '[':
        return each_element([&] { return skip_value(depth + 1); });
      case '"':
        return read_string(scratch);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return skip_number();
    }
  }

  // A key seen before in the same object makes the file unreadable, whether or not it is one we use.
  static bool first_time(std::vector<std::string>& seen, const std::string& key) {
    for (const auto& earlier : seen) {
      if (earlier == key) return false;
    }
    seen.push_back(key);
    return true;
  }

  // Into the field's own text when it has one: a record reused from the one before keeps its
  // buffers.
  bool read_optional_text(std::optional<std::string>& field) {
    if (null_here()) {
      field.reset();
      return true;
    }
    if (!field) field.emplace();
    return read_string(*field);
  }

  bool read_optional_u64(std::optional<std::uint64_t>& field) {
    if (null_here()) {
      field.reset();
      return true;
    }
    std::uint64_t number;
    if (!read_u64(number)) return false;
    field = number;
    return true;
  }

  bool read_field(Dataset& dataset, std::size_t field) {
    switch (field) {
      case Title:
        return read_string(dataset.title);
      case Url:
        return read_string(dataset.url);
      case Description:
        return read_optional_text(dataset.description);
      case Publisher:
        return read_optional_text(dataset.publisher);
      case Doi:
        return read_optional_text(dataset.doi);
      case License:
        return read_optional_text(dataset.license);
      case Updated:
        return read_optional_text(dataset.updated);
      case SizeBytes:
        return read_optional_u64(dataset.size_bytes);
      case Popularity:
        return read_optional_u64(dataset.popularity);
      case Aliases:
        dataset.aliases.clear();
        return each_element([&] {
          std::string alias;
          if (!read_string(alias)) return false;
          dataset.aliases.push_back(std::move(alias));
          return true;
        });
    }
    return false;
  }

  // A field the record does not give is absent, also when the record reused held one before.
  static void clear_unread(Dataset& dataset, std::uint32_t seen_fields) {
    const auto unread = [seen_fields](Field field) { return (seen_fields & (1u << field)) == 0; };
    if (unread(Description)) dataset.description.reset();
    if (unread(Publisher)) dataset.publisher.reset();
    if (unread(Doi)) dataset.doi.reset();
    if (unread(License)) dataset.license.reset();
    if (unread(Updated)) dataset.updated.reset();
    if (unread(SizeBytes)) dataset.size_bytes.reset();
    if (unread(Popularity)) dataset.popularity.reset();
    if (unread(Aliases)) dataset.aliases.clear();
  }

  bool read_dataset(Dataset& dataset, int depth) {
    if (depth > max_depth) return false;
    skip_space();
    if (peek() == '[') {
      std::size_t count = 0;
      bool ok = each_element([&] {
        if (count == FieldCount) return false;
        return read_field(dataset, count++);
      });
      clear_unread(dataset, (1u << count) - 1);
      return ok && count >= 2;
    }
    // Known fields are tracked in a bit set: catalogues hold many thousands of records.
    std::uint32_t seen_fields = 0;
    std::vector<std::string> seen_others;
    bool ok = each_member([&](const std::string& key) {
      for (std::size_t field = 0; field < FieldCount; ++field) {
        if (key == field_names[field]) {
          const std::uint32_t bit = 1u << field;
          if (seen_fields & bit) return false;
          seen_fields |= bit;
          return read_field(dataset, field);
        }
      }
      return first_time(seen_others, key) && skip_value(depth + 1);
    });
    clear_unread(dataset, seen_fields);
    const bool has_title = seen_fields & (1u << Title);
    const bool has_url = seen_fields & (1u << Url);
    return ok && has_title && has_url;
  }

  // Records that would not pass as fresh ones are dropped, not the file: a record written by an
  // older, laxer version must not reach the screen.
  bool read_value(Entry& entry, EntryValue expected, int depth) {
    if (expected == EntryValue::Null) {
      entry.value.reset();
      return null_here();
    }
    if (take_ != nullptr) {
      entry.value.emplace();
      return hand_over_records(depth);
    }
    std::vector<Dataset> datasets;
    // The room is held while the list is read, as an answer's tree is, and only when the pool has it
    // to give: a file is input too, and its count of openings is a guess.
    const std::size_t ahead = records_ahead();
    AnswerCharge& charge = this_thread_answer();
    const bool granted = charge.take(ahead * sizeof(Dataset));
    if (granted) reserve_room(datasets, ahead);
    bool ok = each_element([&] {
      Dataset dataset;
      if (!read_dataset(dataset, depth + 1)) return false;
      if (auto finished = recheck_stored_dataset(std::move(dataset))) datasets.push_back(std::move(*finished));
      return true;
    });
    if (granted) charge.give_back(ahead * sizeof(Dataset));
    if (!ok) return false;
    entry.value = std::move(datasets);
    return true;
  }

  // One record at a time, through one Dataset whose buffers pass from record to record: a
  // catalogue searched as it is read touches no more memory than its largest record.
  bool hand_over_records(int depth) {
    Dataset dataset;
    return each_element([&] {
      if (!read_dataset(dataset, depth + 1)) return false;
      if (auto finished = recheck_stored_dataset(std::move(dataset))) {
        (*take_)(*finished);
        dataset = std::move(*finished);
      }
      return true;
    });
  }

  // About how many records the list ahead holds, counted by the way the cache writes each one. A
  // catalogue's list grown by doubling held two copies of itself at once and faulted in both; one
  // written otherwise only grows as before. Never more than the text could hold, so that a file of
  // nothing but record openings cannot ask for more than a few times its size.
  std::size_t records_ahead() const {
    constexpr std::string_view opening = "{\"title\":";
    constexpr std::size_t smallest_record = sizeof(R"({"title":"x","url":"http"})") - 1;
    const std::string_view rest = text_.substr(pos_);
    std::size_t count = 0;
    for (std::size_t at = rest.find(opening); at != std::string_view::npos;
         at = rest.find(opening, at + opening.size())) {
      ++count;
    }
    return std::min(count, rest.size() / smallest_record);
  }

  bool read_envelope_object(Entry& entry, EntryValue expected) {
    std::vector<std::string> seen;
    bool has_stored = false;
    bool has_value = false;
    bool ok = each_member([&](const std::string& key) {
      if (!first_time(seen, key)) return false;
      if (key == "stored") {
        has_stored = true;
        return read_u64(entry.stored);
      }
      if (key == "version") return read_string(entry.version);
      if (key == "value") {
        has_value = true;
        return read_value(entry, expected, 1);
      }
      return skip_value(2);
    });
    return ok && has_stored && has_value;
  }

  bool read_envelope_array(Entry& entry, EntryValue expected) {
    return consume('[') && read_u64(entry.stored) && consume(',') && read_string(entry.version) && consume(',') &&
           read_value(entry, expected, 1) && consume(']');
  }

  std::string_view text_;
  const RecordTaker* take_;
  std::size_t pos_ = 0;
};

std::optional<Entry> parse_text(std::string_view text, EntryValue expected, const RecordTaker* take) {
  if (!is_valid_utf8(text)) return std::nullopt;
  return EntryReader(text, take).read(expected);
}

}  // namespace

std::optional<Entry> parse_entry(std::string_view text, EntryValue expected) {
  return parse_text(text, expected, nullptr);
}

namespace {

std::optional<Entry> read_entry_at(const FolderHandle& handle, const std::filesystem::path& folder,
                                   std::string_view file_name, EntryValue expected, std::string* refusal,
                                   const RecordTaker* take = nullptr) {
  auto bytes = read_own_file_at(handle.fd(), folder, file_name, entry_file_limit);
  if (!bytes) {
    if (refusal != nullptr && !bytes.error().missing) *refusal = std::move(bytes).error().reason;
    return std::nullopt;
  }
  return parse_text(bytes->view(), expected, take);
}

}  // namespace

std::optional<Entry> read_entry_file(const std::filesystem::path& path, EntryValue expected) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  FolderHandle handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.is_open()) return std::nullopt;
  return read_entry_at(handle, folder, path.filename().string(), expected, nullptr);
}

namespace {

std::optional<Entry> read_in_cache(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name,
                                   EntryValue expected, std::string* refusal, const RecordTaker* take) {
  const std::filesystem::path folder = cache_folder / cache_folder_name(kind);
  auto handle = open_owned_folder(folder, false);
  if (!handle) return std::nullopt;
  std::string file_name(name);
  file_name += ".json";
  return read_entry_at(handle.value(), folder, file_name, expected, refusal, take);
}

}  // namespace

std::optional<Entry> read_cache_file(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name,
                                     EntryValue expected, std::string* refusal) {
  return read_in_cache(cache_folder, kind, name, expected, refusal, nullptr);
}

std::optional<Entry> read_cache_file(const std::filesystem::path& cache_folder, CacheKind kind, std::string_view name,
                                     const RecordTaker& take, std::string* refusal) {
  return read_in_cache(cache_folder, kind, name, EntryValue::List, refusal, &take);
}

}  // namespace quorvane::core

#include "core/json_read.h"

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace quorvane::core {

namespace {

// One step of a JSON Pointer: a member name, which is also an array index when it is one.
struct PointerStep {
  std::string name;
  std::optional<std::size_t> index;
};

std::vector<PointerStep> pointer_steps(std::string_view pointer) {
  std::vector<PointerStep> steps;
  if (pointer.empty()) return steps;
  pointer.remove_prefix(1);
  while (true) {
    const std::size_t slash = pointer.find('/');
    const std::string_view raw = pointer.substr(0, slash);
    PointerStep step;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        step.name.push_back(raw[i + 1] == '0' ? '~' : '/');
        ++i;
      } else {
        step.name.push_back(raw[i]);
      }
    }
    const bool digits = !step.name.empty() && step.name.size() < 19 &&
                        std::all_of(step.name.begin(), step.name.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && (step.name.size() == 1 || step.name[0] != '0')) step.index = std::stoull(step.name);
    steps.push_back(std::move(step));
    if (slash == std::string_view::npos) break;
    pointer.remove_prefix(slash + 1);
  }
  return steps;
}

// The bytes of a word of JSON's bare tokens (numbers, true, false, null) and of whatever runs on
// from one: a token in the wrong place is pointed at by the first byte of its word.
bool in_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '+' || c == '-'; }

// A text given up by its owner while it is read: the pages of it that the parser has left behind
// go back to the system, a few megabytes at a time. Only whole pages inside the text are given up;
// they read as zeros afterwards, which nothing does: the parser never looks back, and an error is
// described from the bytes from the word it stopped in onwards. That word may begin inside the
// element last handed on (a number of any length with a word run on from it), so it stays.
class TextRelease {
 public:
  explicit TextRelease(std::string& text)
      : base_(text.data()), read_(text.data()), released_to_(page_up(text.data())) {}

  // Where the parser has read to, kept up to date by TextCursor.
  const char*& read() { return read_; }

  // An element of the streamed list is whole: what lies well before the parser's place is done with.
  void element_done() {
    // The lexer may have read a little past the element's end: that much is kept.
    constexpr std::size_t lookahead = 64;
    if (read_ < base_ + lookahead) return;
    const char* done = page_down(read_ - lookahead);
    if (done <= released_to_ || static_cast<std::size_t>(done - released_to_) < release_step) return;
    // The word the parser stands in, and the byte before it, which ends the walk back to its start.
    const char* word = read_;
    while (word > released_to_ && in_word(word[-1])) --word;
    if (word <= base_) return;
    done = std::min(done, page_down(word - 1));
    if (done <= released_to_) return;
    (void)::madvise(const_cast<char*>(released_to_), static_cast<std::size_t>(done - released_to_), MADV_DONTNEED);
    released_to_ = done;
  }

 private:
  // Few enough calls that they cost nothing beside the parsing.
  static constexpr std::size_t release_step = std::size_t{4} << 20;

  static std::uintptr_t page_size() {
    static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
  }
  static const char* page_down(const char* at) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    return reinterpret_cast<const char*>(address - address % page_size());
  }
  static const char* page_up(const char* at) { return page_down(at + page_size() - 1); }

  const char* base_;
  const char* read_;
  const char* released_to_;
};

// The parser's way through a released text: an ordinary pointer that tells the release where it is.
struct TextCursor {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char** read = nullptr;

  reference operator*() const { return *at; }
  TextCursor& operator++() {
    *read = ++at;
    return *this;
  }
  TextCursor operator++(int) {
    TextCursor before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TextCursor& other) const { return at == other.at; }
};

// The DOM reader, except that a syntax error is kept instead of thrown (the answer is outside
// input), and that the tree it builds is
// bounded as it grows: in values, in depth, and in the memory it draws from the answers' pool. A
// hostile answer of tiny values or deep nesting stops here, before its tree costs gigabytes.
//
// With a cut, it also follows where it is in the document, and once the list at the cut's pointer
// holds enough usable elements it stops building: the rest of the list is still parsed and counted
// against the bounds of values and depth, but nothing of it is kept, so it draws no memory.
class JsonReader : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

 public:
  JsonReader(nlohmann::json& out, AnswerCharge& charge, const ItemsCut* cut, const ItemsStream* stream = nullptr,
             TextRelease* release = nullptr)
      : Base(out, false), out_(out), charge_(charge), cut_(cut), stream_(stream), release_(release) {
    if (cut_ != nullptr) steps_ = pointer_steps(cut_->pointer);
    if (stream_ != nullptr) steps_ = pointer_steps(stream_->pointer);
  }

  bool null() {
    return scalar(0, [&] { return Base::null(); });
  }
  bool boolean(bool v) {
    return scalar(0, [&] { return Base::boolean(v); });
  }
  bool number_integer(number_integer_t v) {
    return scalar(0, [&] { return Base::number_integer(v); });
  }
  bool number_unsigned(number_unsigned_t v) {
    return scalar(0, [&] { return Base::number_unsigned(v); });
  }
  bool number_float(number_float_t v, const string_t& text) {
    return scalar(0, [&] { return Base::number_float(v, text); });
  }
  bool string(string_t& v) {
    return scalar(v.size(), [&] { return Base::string(v); });
  }
  bool binary(binary_t& v) {
    return scalar(v.size(), [&] { return Base::binary(v); });
  }
  bool key(string_t& v) {
    if (skip_ > 0) return true;
    if (!text_bytes(v.size()) || !Base::key(v)) return false;
    if (tracking() && !frames_.empty()) {
      Frame& frame = frames_.back();
      const std::size_t level = frames_.size();
      frame.key_on_path = frame.on_path && level <= steps_.size() && v == steps_[level - 1].name;
      if (frame.key_on_path) {
        // The tree keeps the last of equal members: elements handed on from under an earlier one
        // were not the document's list after all.
        if (frame.path_key_seen && handed_ > 0) {
          handed_ = 0;
          if (stream_->restart) stream_->restart();
        }
        frame.path_key_seen = true;
      }
    }
    return true;
  }
  bool start_object(std::size_t n) { return start(false, n); }
  bool start_array(std::size_t n) { return start(true, n); }
  bool end_object() { return end(false); }
  bool end_array() { return end(true); }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& error) {
    syntax = SyntaxError{position, std::string_view(error.what()).find(" - unexpected ") != std::string_view::npos};
    return false;
  }

  // What the finished tree is charged for.
  std::size_t tree_bytes() const { return tree_bytes_; }

  // Where the syntax went wrong, as the parser saw it.
  struct SyntaxError {
    std::size_t position = 0;  // bytes read, the offending one included
    // A whole token in the wrong place, rather than a byte that starts no token.
    bool misplaced_token = false;
  };
  std::optional<SyntaxError> syntax;
  // Set when a bound, not the syntax, stopped the reading.
  std::optional<std::string> over_bound;

 private:
  // An array or object being read, as far as the cut needs it.
  struct Frame {
    bool array = false;
    // Elements of an array finished so far: the index of the next one.
    std::size_t index = 0;
    // Whether the container itself lies on the cut's pointer.
    bool on_path = false;
    // Whether the member whose key came last lies on it.
    bool key_on_path = false;
    // Whether a member of the name on the pointer came before.
    bool path_key_seen = false;
  };

  template <class Build>
  bool scalar(std::size_t text, Build&& build) {
    if (skip_ > 0) return count();
    return value(text) && build() && element_done();
  }

  bool start(bool array, std::size_t n) {
    if (skip_ > 0) {
      if (!deeper() || !count()) return false;
      ++skip_;
      return true;
    }
    const bool on_path = tracking() && slot_on_path();
    if (!deeper() || !value() || !(array ? Base::start_array(n) : Base::start_object(n))) return false;
    if (!tracking()) return true;
    frames_.push_back(Frame{array, 0, on_path, false, false});
    if (array && on_path && frames_.size() == steps_.size() + 1) {
      target_ = locate();
      if (target_ != nullptr) {
        target_level_ = frames_.size();
        usable_ = 0;
        element_bytes_from_ = tree_bytes_;
        if (cut_ != nullptr && cut_->keep == 0) skip_ = 1;
      }
    }
    return true;
  }

  bool end(bool array) {
    --depth_;
    if (skip_ > 0 && --skip_ > 0) return true;
    if (!(array ? Base::end_array() : Base::end_object())) return false;
    if (!tracking()) return true;
    if (frames_.size() == target_level_) {
      target_level_ = 0;
      target_ = nullptr;
    }
    frames_.pop_back();
    return element_done();
  }

  // Whether the value about to start lies on the cut's pointer.
  bool slot_on_path() const {
    if (frames_.empty()) return true;
    const Frame& frame = frames_.back();
    const std::size_t level = frames_.size();
    if (!frame.on_path || level > steps_.size()) return false;
    const PointerStep& step = steps_[level - 1];
    return frame.array ? step.index == frame.index : frame.key_on_path;
  }

  // The list just begun, found from the root along the pointer.
  nlohmann::json* locate() {
    nlohmann::json* at = &out_;
    for (const PointerStep& step : steps_) {
      if (at->is_object()) {
        const auto found = at->find(step.name);
        if (found == at->end()) return nullptr;
        at = &*found;
      } else if (at->is_array() && step.index && *step.index < at->size()) {
        at = &(*at)[*step.index];
      } else {
        return nullptr;
      }
    }
    return at->is_array() ? at : nullptr;
  }

  // After a whole value: it was one more element of the array it sits in, and in the cut's list it
  // may be the one that makes enough.
  bool element_done() {
    if (!tracking() || frames_.empty()) return true;
    Frame& frame = frames_.back();
    if (!frame.array) return true;
    ++frame.index;
    if (frames_.size() != target_level_) return true;
    if (stream_ != nullptr) {
      // The element leaves the tree as soon as it is handed on, and so does its charge: the pool
      // keeps what it gave (the next element reuses it), so only the largest element counts.
      auto& elements = target_->get_ref<nlohmann::json::array_t&>();
      if (stream_->each) stream_->each(elements.back());
      elements.pop_back();
      ++handed_;
      tree_bytes_ = element_bytes_from_;
      if (release_ != nullptr) release_->element_done();
      return true;
    }
    if (!cut_->usable || cut_->usable(target_->back())) ++usable_;
    if (usable_ >= cut_->keep) skip_ = 1;
    return true;
  }

  bool count() {
    if (++values_ > max_json_values) {
      over_bound = fmt::format("the answer holds more than {} JSON values", max_json_values);
      return false;
    }
    return true;
  }
  bool value(std::size_t text = 0) { return count() && grow(json_value_bytes + text); }
  bool text_bytes(std::size_t n) { return grow(n + json_value_bytes); }
  bool deeper() {
    if (++depth_ > max_json_depth) {
      over_bound = fmt::format("the answer nests deeper than {} levels", max_json_depth);
      return false;
    }
    return true;
  }
  // Drawn from the pool in steps, so that the shared counter is not touched for every value.
  bool grow(std::size_t bytes) {
    tree_bytes_ += bytes;
    if (tree_bytes_ <= taken_) return true;
    const std::size_t step = std::max<std::size_t>(tree_bytes_ - taken_, std::size_t{64} << 10);
    if (!charge_.take(step)) {
      over_bound = answers_over_pool_text();
      return false;
    }
    taken_ += step;
    return true;
  }

  // Whether the reader follows where it is in the document: only for a cut or a stream.
  bool tracking() const { return cut_ != nullptr || stream_ != nullptr; }

  nlohmann::json& out_;
  AnswerCharge& charge_;
  const ItemsCut* cut_;
  const ItemsStream* stream_;
  TextRelease* release_;
  // The tree's charge before the streamed list's current element began.
  std::size_t element_bytes_from_ = 0;
  // Elements handed on since the document began or the stream last restarted.
  std::size_t handed_ = 0;
  std::vector<PointerStep> steps_;
  std::vector<Frame> frames_;
  // The cut's list while it is being read, and its level in `frames_` (0: not inside it).
  nlohmann::json* target_ = nullptr;
  std::size_t target_level_ = 0;
  std::size_t usable_ = 0;
  // Levels of the skipped part of the list open now, the list's own included; 0 when building.
  std::size_t skip_ = 0;
  std::size_t values_ = 0;
  std::size_t depth_ = 0;
  std::size_t tree_bytes_ = 0;
  std::size_t taken_ = 0;
};

// The elements of the array that `steps` lead to from the root (the root itself without steps)
// whose text, up to the comma or bracket after it, takes at least `smallest` bytes; counted on the
// text without building anything: a string is skipped whole, brackets are only counted. Text that
// is not JSON gives some count, which only sizes a list and is never trusted beyond that.
std::size_t count_list_elements(std::string_view text, const std::vector<PointerStep>& steps, std::size_t smallest) {
  // The containers open now that lie on the way to the list, the root's first: whether each is an
  // array, and how many of its elements have begun.
  struct Level {
    bool array = false;
    std::size_t begun = 0;
  };
  std::vector<Level> way;
  std::size_t depth = 0;
  bool on_way = true;          // the value about to begin lies on the way (the root does)
  bool element_next = false;   // the next token at the innermost level of the way (or in the list) begins an element
  std::size_t list_depth = 0;  // the list's own level, once it is open
  std::size_t elements = 0;
  std::size_t element_from = std::string_view::npos;  // where the list's current element began
  const auto element_ends = [&](std::size_t at) {
    if (element_from != std::string_view::npos && at - element_from >= smallest) ++elements;
    element_from = std::string_view::npos;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (element_next && c != ']') {
      element_next = false;
      if (list_depth != 0) {
        element_from = i;
      } else {
        on_way = steps[way.size() - 1].index == way.back().begun++;
      }
    }
    if (c == '"') {
      const std::size_t start = i + 1;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      // A member name of an object on the way; a text value after it only ever precedes a comma or
      // the object's end, which forget it again.
      if (list_depth == 0 && depth > 0 && depth == way.size() && !way.back().array) {
        on_way = std::string_view(text).substr(start, i - start) == steps[depth - 1].name;
      }
    } else if (c == '{' || c == '[') {
      ++depth;
      if (list_depth == 0 && on_way && depth == way.size() + 1) {
        on_way = false;
        if (depth <= steps.size()) {
          way.push_back(Level{c == '[', 0});
          element_next = c == '[';
        } else if (c == '[') {
          list_depth = depth;
          element_next = true;
        }
      }
    } else if (c == '}' || c == ']') {
      if (depth == 0) break;
      if (depth == list_depth) {
        element_ends(i);
        return elements;
      }
      if (depth == way.size()) way.pop_back();
      --depth;
      on_way = false;
      element_next = false;
    } else if (c == ',') {
      if (depth == list_depth) element_ends(i);
      on_way = false;
      element_next = list_depth != 0 ? depth == list_depth : depth > 0 && depth == way.size() && way.back().array;
    }
  }
  element_ends(text.size());
  return elements;
}

// Where a text stops being JSON, in our own words: the parser's own text names its internals and
// quotes what it last read, which may be anything the answer holds.
std::string syntax_problem(std::string_view text, const JsonReader::SyntaxError& error) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "the text is empty";
  std::size_t at = error.position;
  if (at == 0 || at > text.size()) return fmt::format("the text ends at byte {} before the value does", text.size());
  // A token in the wrong place ("[1 true") is pointed at by its first byte; the parser stands on its last.
  if (error.misplaced_token) {
    if (text[at - 1] == '"' && at >= 2) {
      const std::size_t open = text.rfind('"', at - 2);
      if (open != std::string_view::npos) at = open + 1;
    } else {
      while (at > 1 && in_word(text[at - 1]) && in_word(text[at - 2])) --at;
    }
  }
  const auto c = static_cast<unsigned char>(text[at - 1]);
  if (c > 0x20 && c < 0x7F) return fmt::format("unexpected '{}' at byte {}", static_cast<char>(c), at);
  return fmt::format("unexpected byte 0x{:02X} at byte {}", c, at);
}

JsonRead read_with(std::string_view text, AnswerCharge& charge, const ItemsCut* cut,
                   const ItemsStream* stream = nullptr, TextRelease* release = nullptr) {
  JsonRead read;
  JsonReader reader(read.value, charge, cut, stream, release);
  const bool ok = release == nullptr
                      ? nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true)
                      : nlohmann::json::sax_parse(TextCursor{text.data(), &release->read()},
                                                  TextCursor{text.data() + text.size(), &release->read()}, &reader,
                                                  nlohmann::json::input_format_t::json, true);
  if (reader.over_bound) {
    read.value = nullptr;
    read.over_bound = std::move(reader.over_bound);
  } else if (!ok || reader.syntax) {
    read.value = nullptr;
    read.problem = reader.syntax ? syntax_problem(text, *reader.syntax) : std::string("invalid document");
  }
  read.tree_bytes = reader.tree_bytes();
  return read;
}

}  // namespace

JsonRead read_json(std::string_view text, AnswerCharge& charge) { return read_with(text, charge, nullptr); }

JsonRead read_json(std::string_view text, AnswerCharge& charge, const ItemsCut& cut) {
  return read_with(text, charge, &cut);
}

namespace {

// Tells the stream how many elements to make room for, when it asks. A list of more elements than a
// document may hold values is refused while it is read: so many is all it is ever told. The room is
// memory the answer holds while it is read, and the pool's to grant.
void announce_count(std::string_view text, AnswerCharge& charge, const ItemsStream& stream) {
  if (!stream.expect) return;
  std::size_t count =
      std::min(count_list_elements(text, pointer_steps(stream.pointer), stream.smallest_element), max_json_values);
  if (count > 0 && stream.room_per_element > 0 && !charge.take(count * stream.room_per_element)) count = 0;
  stream.expect(count);
}

}  // namespace

JsonRead read_json(std::string_view text, AnswerCharge& charge, const ItemsStream& stream) {
  announce_count(text, charge, stream);
  return read_with(text, charge, nullptr, &stream);
}

JsonRead read_json_consuming(std::string text, AnswerCharge& charge, const ItemsStream& stream) {
  announce_count(text, charge, stream);
  TextRelease release(text);
  return read_with(text, charge, nullptr, &stream, &release);
}

Result<nlohmann::json, std::string> read_json_document(std::string_view text) {
  JsonRead read = read_json(text, this_thread_answer());
  if (read.over_bound) return fail(std::move(*read.over_bound));
  if (read.problem) return fail(std::move(*read.problem));
  return std::move(read.value);
}

}  // namespace quorvane::core

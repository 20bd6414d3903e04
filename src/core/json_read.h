#pragma once

// The one reader of JSON that comes from outside: answers, pages, messages. The tree it builds is
// bounded as it grows, so that a hostile document fails here instead of costing gigabytes or the
// stack.

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/answer_memory.h"
#include "core/result.h"

namespace quorvane::core {

// Arrays and objects may nest this many levels; one more and the document is refused. Everything
// that walks a value read from outside (cleaning, searching, writing) recurses, so the limit is
// what keeps a hostile document from exhausting the stack.
inline constexpr std::size_t max_json_depth = 127;
// Values in one document. Real answers, the largest catalogues included, stay far below it.
inline constexpr std::size_t max_json_values = 4'000'000;
// What one value costs in the tree besides its text, roughly: the value itself and its slot in an
// array or an object.
inline constexpr std::size_t json_value_bytes = 80;

// One document read: the tree, or what stopped it.
struct JsonRead {
  nlohmann::json value;
  // A bound (values, depth, the answers' memory pool) stopped the reading.
  std::optional<std::string> over_bound;
  // The text is not one JSON document: where it went wrong, such as "unexpected '<' at byte 1".
  std::optional<std::string> problem;
  // What the finished tree was charged for.
  std::size_t tree_bytes = 0;
};

// A list in a document of which only the front is wanted: the array at `pointer` keeps its
// elements up to the one that makes `keep` of them usable; the later ones are still read (the whole
// text is checked, within every bound) but never built. Without `usable` every element is usable.
// A value at the pointer that is not an array is left whole.
struct ItemsCut {
  std::string_view pointer;
  std::size_t keep = 0;
  std::function<bool(const nlohmann::json&)> usable;
};

// A list read one element at a time: each element of the array at `pointer`, once whole, is handed
// to `each` and then dropped, so that the tree never holds more than one element of it (the array
// itself stays, empty). Every element still counts against the bounds of values and depth.
// `expect` (if given) is told once per document, before anything is handed on, how many elements to
// make room for: those of the list, counted on the text, that are at least `smallest_element` bytes
// long (a list that is not there counts none). That room, at `room_per_element` bytes each, is
// charged to the answer while the document is read; when the pool will not grant it, 0 is told.
// A document keeps the last of equal member names, and the elements arrive before a later equal
// member on the way to the list shows that they are not its list: `restart` is then told to drop
// everything handed on since `expect`.
struct ItemsStream {
  std::string_view pointer;
  std::function<void(nlohmann::json&)> each;
  std::function<void(std::size_t)> expect;
  std::function<void()> restart = nullptr;
  // The fewest bytes of text an element the consumer keeps can take.
  std::size_t smallest_element = 1;
  std::size_t room_per_element = 0;
};

// Reads one document, white space allowed around it and nothing else; the tree is charged to
// `charge` as it grows.
JsonRead read_json(std::string_view text, AnswerCharge& charge);
// The same with the list named by `cut` kept to its front.
JsonRead read_json(std::string_view text, AnswerCharge& charge, const ItemsCut& cut);

// The same with the list named by `stream` handed on element by element.
JsonRead read_json(std::string_view text, AnswerCharge& charge, const ItemsStream& stream);
// The same for a text the caller gives up: as the list's elements are handed on, the memory of the
// text already read is given back to the system, so that a large answer and what is read from it
// are not held whole side by side. The text's bytes are lost as they are read.
JsonRead read_json_consuming(std::string text, AnswerCharge& charge, const ItemsStream& stream);

// The same charged to this thread's answer, with any failure as text.
Result<nlohmann::json, std::string> read_json_document(std::string_view text);

}  // namespace quorvane::core

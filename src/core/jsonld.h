#pragma once

// A dataset page's JSON-LD: the blocks a landing page carries, the schema.org Dataset node among
// them, the cleaning that makes it safe to print, and the readers that turn one property into one
// display text. Repositories write this metadata in every shape JSON-LD allows: "schema:"-prefixed
// keys, lists where one value was expected, objects that only point at a node of the "@graph".

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/answer_memory.h"

namespace quorvane::core {

// The metadata chosen for one page: the Dataset node and the "@graph" list it was found in (empty
// when it was not inside one), against which {"@id": ...} references are resolved.
struct DatasetNode {
  nlohmann::json node;
  std::vector<nlohmann::json> graph;
};

// The JSON-LD blocks of a page, found by byte rules rather than an HTML parser: every text after
// "application/ld+json" up to the next one is a candidate, read from its first '>' to the first
// "</script>" after it. Candidates that lack either, or whose text is not one JSON document, are
// skipped.
class JsonLdScan {
 public:
  explicit JsonLdScan(std::string_view page);
  // Blocks read within `charge`: the first that passes a bound ends the scan, and says which bound.
  JsonLdScan(std::string_view page, AnswerCharge& charge);

  const std::optional<std::string>& over_bound() const { return over_bound_; }
  // What the block yielded last was charged for.
  std::size_t tree_bytes() const { return tree_bytes_; }

 private:
  friend std::optional<nlohmann::json> next_jsonld_block(JsonLdScan& scan);
  // The text after the latest occurrence; none once no candidate is left.
  std::optional<std::string_view> rest_;
  AnswerCharge* charge_ = nullptr;
  std::optional<std::string> over_bound_;
  std::size_t tree_bytes_ = 0;
};

// The next block's value, or none when the candidates are used up.
std::optional<nlohmann::json> next_jsonld_block(JsonLdScan& scan);

// A Dataset node found in a value: the node and the innermost "@graph" array around it (null when
// there is none). Both point into the value.
struct FoundNode {
  const nlohmann::json* node = nullptr;
  const nlohmann::json* graph = nullptr;
};

// The first Dataset node in a block: the block itself, an element of a top-level array, or an
// element of a "@graph" array (nested ones included). Only "@type" and "@graph" are looked at.
std::optional<FoundNode> find_dataset_node(const nlohmann::json& value);

// "Dataset", any "prefix:Dataset", or the type's full schema.org address; in a list, any element.
bool is_dataset_type(const nlohmann::json* type);

// The owned copies that outlive the page text.
DatasetNode dataset_node_from(const FoundNode& found);

// The node of the first block, in page order, that holds one; later blocks are not looked at.
std::optional<DatasetNode> dataset_node_in_page(std::string_view page);

// The same read within `charge`: one block's tree at a time, the chosen node moved out of it rather
// than copied. A block that passes a bound ends the reading with the bound's text.
struct PageNode {
  std::optional<DatasetNode> node;
  std::optional<std::string> over_bound;
};
PageNode dataset_node_in_page(std::string_view page, AnswerCharge& charge);

// Controls become spaces, except TAB and LF, and so do the line and paragraph separators; invisible
// and bidirectional characters are removed, as from every text a search record holds. Nothing is
// trimmed.
std::string sanitize_control_chars(std::string_view text);

// Cleans every string and every object key in place. An object is rebuilt only when one of its keys
// holds a control character; when two keys become equal, the later one in key order wins.
void sanitize_jsonld(nlohmann::json& value);

// The member `name`, else "schema:" + `name`; none for anything but an object.
const nlohmann::json* jsonld_get(const nlohmann::json& value, std::string_view name);

// A reference object ({"@id": ...} alone) replaced by the first graph node with the same "@id" and
// something more to say; anything else, or a reference nothing matches, is returned as it is.
const nlohmann::json& resolve_id_ref(const std::vector<nlohmann::json>& graph, const nlohmann::json& value);

// One display text for a property's value: strings cleaned of markup, numbers as written, lists
// joined with ", ", objects by their name, value, "@id" or url. Never an empty text.
std::optional<std::string> jsonld_text(const DatasetNode& node, const nlohmann::json* value);

}  // namespace quorvane::core

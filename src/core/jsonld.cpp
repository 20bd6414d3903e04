#include "core/jsonld.h"

#include "core/json_read.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quorvane::core {

namespace {

constexpr std::string_view jsonld_marker = "application/ld+json";
constexpr std::string_view script_end = "</script>";

bool is_kept_control(char32_t c) { return c == U'\t' || c == U'\n'; }

// The line and paragraph separators end a line in a terminal, a browser's script and many readers
// while no JSON writer escapes them: they become a space, as a control does.
bool is_line_separator(char32_t c) { return c == 0x2028 || c == 0x2029; }

bool needs_cleaning(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // ASCII other than the controls is settled without decoding: nearly every text is all of it.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++at;
      continue;
    }
    const char32_t c = next_scalar(text, at);
    if (is_control(c) || is_invisible(c) || is_line_separator(c)) return true;
  }
  return false;
}

}  // namespace

JsonLdScan::JsonLdScan(std::string_view page) {
  // The text before the first occurrence belongs to no block.
  const std::size_t at = page.find(jsonld_marker);
  if (at != std::string_view::npos) rest_ = page.substr(at + jsonld_marker.size());
}

JsonLdScan::JsonLdScan(std::string_view page, AnswerCharge& charge) : JsonLdScan(page) { charge_ = &charge; }

std::optional<nlohmann::json> next_jsonld_block(JsonLdScan& scan) {
  while (scan.rest_) {
    std::string_view candidate = *scan.rest_;
    const std::size_t next = candidate.find(jsonld_marker);
    if (next == std::string_view::npos) {
      scan.rest_.reset();
    } else {
      scan.rest_ = candidate.substr(next + jsonld_marker.size());
      candidate = candidate.substr(0, next);
    }
    const std::size_t tag_end = candidate.find('>');
    if (tag_end == std::string_view::npos) continue;
    const std::size_t close = candidate.find(script_end, tag_end + 1);
    if (close == std::string_view::npos) continue;
    const std::string_view text = candidate.substr(tag_end + 1, close - tag_end - 1);
    if (scan.charge_ == nullptr) {
      auto value = read_json_document(text);
      if (value) return std::move(value).value();
      continue;
    }
    JsonRead read = read_json(text, *scan.charge_);
    if (read.over_bound) {
      // Skipping it would report a page without markup when its markup is only too large.
      scan.over_bound_ = std::move(read.over_bound);
      scan.rest_.reset();
      return std::nullopt;
    }
    scan.tree_bytes_ = read.tree_bytes;
    if (!read.problem) return std::move(read.value);
    // What the unreadable part had built is gone with it; no earlier block is held either.
    scan.charge_->settle(0);
  }
  return std::nullopt;
}

bool is_dataset_type(const nlohmann::json* type) {
  if (type == nullptr) return false;
  if (type->is_string()) {
    const std::string& name = type->get_ref<const std::string&>();
    return name == "Dataset" || name.ends_with(":Dataset") || name.ends_with("schema.org/Dataset");
  }
  if (type->is_array()) {
    for (const auto& element : *type) {
      if (is_dataset_type(&element)) return true;
    }
  }
  return false;
}

std::optional<FoundNode> find_dataset_node(const nlohmann::json& value) {
  if (value.is_array()) {
    for (const auto& element : value) {
      if (auto found = find_dataset_node(element)) return found;
    }
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  const auto type = value.find("@type");
  if (is_dataset_type(type == value.end() ? nullptr : &*type)) return FoundNode{&value, nullptr};
  const auto graph = value.find("@graph");
  if (graph == value.end()) return std::nullopt;
  auto found = find_dataset_node(*graph);
  // The innermost "@graph" array around the node is the one its references point into.
  if (found && found->graph == nullptr && graph->is_array()) found->graph = &*graph;
  return found;
}

DatasetNode dataset_node_from(const FoundNode& found) {
  DatasetNode chosen;
  chosen.node = *found.node;
  if (found.graph != nullptr) chosen.graph.assign(found.graph->begin(), found.graph->end());
  return chosen;
}

PageNode dataset_node_in_page(std::string_view page, AnswerCharge& charge) {
  JsonLdScan scan(page, charge);
  while (auto block = next_jsonld_block(scan)) {
    const auto found = find_dataset_node(*block);
    if (!found) {
      // A block without the node is let go before the next one is read.
      charge.settle(0);
      continue;
    }
    DatasetNode chosen;
    if (found->graph == nullptr) {
      chosen.node = std::move(const_cast<nlohmann::json&>(*found->node));
      return {std::move(chosen), std::nullopt};
    }
    // The node stays in its graph too, where references to it resolve: that one copy is charged
    // like the block it comes from.
    if (!charge.take(scan.tree_bytes())) return {std::nullopt, answers_over_pool_text()};
    chosen.node = *found->node;
    auto& graph = const_cast<nlohmann::json&>(*found->graph);
    chosen.graph.reserve(graph.size());
    for (auto& element : graph) chosen.graph.push_back(std::move(element));
    return {std::move(chosen), std::nullopt};
  }
  return {std::nullopt, scan.over_bound()};
}

std::optional<DatasetNode> dataset_node_in_page(std::string_view page) {
  std::vector<nlohmann::json> blocks;
  JsonLdScan scan(page);
  while (auto block = next_jsonld_block(scan)) blocks.push_back(std::move(*block));
  for (const auto& block : blocks) {
    if (auto found = find_dataset_node(block)) return dataset_node_from(*found);
  }
  return std::nullopt;
}

std::string sanitize_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = next_scalar(text, at);
    if (is_invisible(c)) continue;
    if ((is_control(c) && !is_kept_control(c)) || is_line_separator(c)) {
      out.push_back(' ');
    } else {
      out.append(text.substr(start, at - start));
    }
  }
  return out;
}

void sanitize_jsonld(nlohmann::json& value) {
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    if (needs_cleaning(text)) text = sanitize_control_chars(text);
    return;
  }
  if (value.is_array()) {
    for (auto& element : value) sanitize_jsonld(element);
    return;
  }
  if (!value.is_object()) return;
  bool rebuild = false;
  for (const auto& member : value.items()) {
    if (needs_cleaning(member.key())) {
      rebuild = true;
      break;
    }
  }
  if (rebuild) {
    // Members come in key order, and a later one overwrites an earlier one whose key cleans to the
    // same text.
    nlohmann::json cleaned = nlohmann::json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      cleaned[sanitize_control_chars(it.key())] = std::move(it.value());
    }
    value = std::move(cleaned);
  }
  for (auto& member : value) sanitize_jsonld(member);
}

const nlohmann::json* jsonld_get(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(name);
  if (found != value.end()) return &*found;
  found = value.find("schema:" + std::string(name));
  return found != value.end() ? &*found : nullptr;
}

const nlohmann::json& resolve_id_ref(const std::vector<nlohmann::json>& graph, const nlohmann::json& value) {
  if (!value.is_object() || value.size() != 1) return value;
  const auto id = value.find("@id");
  if (id == value.end()) return value;
  for (const auto& node : graph) {
    if (!node.is_object() || node.size() < 2) continue;
    const auto own = node.find("@id");
    if (own != node.end() && *own == *id) return node;
  }
  return value;
}

namespace {

std::optional<std::string> member_text(const nlohmann::json* member) {
  return member != nullptr ? json_text_at(*member, "") : std::nullopt;
}

std::optional<std::string> object_text(const nlohmann::json& object) {
  if (auto text = member_text(jsonld_get(object, "name"))) return text;
  if (auto text = member_text(jsonld_get(object, "value"))) return text;
  const auto id = object.find("@id");
  if (auto text = member_text(id != object.end() ? &*id : nullptr)) return text;
  return member_text(jsonld_get(object, "url"));
}

}  // namespace

std::optional<std::string> jsonld_text(const DatasetNode& node, const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  const nlohmann::json& resolved = resolve_id_ref(node.graph, *value);
  std::optional<std::string> text;
  if (resolved.is_number()) {
    text = resolved.dump();
  } else if (resolved.is_string()) {
    text = clean_text(resolved.get_ref<const std::string&>());
  } else if (resolved.is_array()) {
    std::string joined;
    for (const auto& element : resolved) {
      auto part = jsonld_text(node, &element);
      if (!part) continue;
      if (!joined.empty()) joined += ", ";
      joined += *part;
    }
    text = std::move(joined);
  } else if (resolved.is_object()) {
    text = object_text(resolved);
  }
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace quorvane::core

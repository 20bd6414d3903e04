#include "core/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>

namespace quorvane::core {
namespace {

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

// The extension registry is process-wide and its registration is not guarded by the library;
// search workers convert descriptions concurrently.
void ensure_extensions_registered() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

bool is_block(cmark_node* node) { return (cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK; }

// The parser wraps every item's text in a paragraph, also in a tight list; there the paragraph is
// not a block of its own and must not add a separator.
bool is_tight_paragraph(cmark_node* node) {
  if (cmark_node_get_type(node) != CMARK_NODE_PARAGRAPH) return false;
  cmark_node* item = cmark_node_parent(node);
  if (item == nullptr || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list != nullptr && cmark_node_get_list_tight(list) != 0;
}

void append_literal(std::string& out, cmark_node* node) {
  if (const char* literal = cmark_node_get_literal(node)) out += literal;
}

}  // namespace

std::string markdown_to_text(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  if (markdown.empty()) return out;

  ensure_extensions_registered();
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  if (!parser) return out;
  for (const char* name : {"table", "strikethrough"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeFree> document(cmark_parser_finish(parser.get()));
  if (!document) return out;
  std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(document.get()));

  // A flag, not a depth: an image nested in an image's description clears it on its own end.
  bool in_image = false;
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    const cmark_node_type type = cmark_node_get_type(node);
    if (event == CMARK_EVENT_ENTER) {
      switch (type) {
        case CMARK_NODE_IMAGE:
          in_image = true;
          break;
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE:
          if (!in_image) append_literal(out, node);
          break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
          out += ' ';
          break;
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_HTML_BLOCK:
          // Leaf blocks have no exit event: their text and their closing separator come together.
          append_literal(out, node);
          out += ' ';
          break;
        default:
          break;
      }
    } else if (event == CMARK_EVENT_EXIT) {
      if (type == CMARK_NODE_IMAGE) {
        in_image = false;
      } else if (type != CMARK_NODE_DOCUMENT && is_block(node) && !is_tight_paragraph(node)) {
        out += ' ';
      }
    }
  }
  return out;
}

}  // namespace quorvane::core

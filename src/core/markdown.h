#pragma once

#include <string>
#include <string_view>

namespace quorvane::core {

// The words of a Markdown text as running text, markup dropped: blocks run together separated by
// spaces, links keep their visible text, images vanish, raw HTML stays for clean_text to remove.
// Only tables and strikethrough are understood beyond CommonMark. Never fails.
std::string markdown_to_text(std::string_view markdown);

}  // namespace quorvane::core

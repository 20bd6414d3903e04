#pragma once

// Laying out help text: widths in terminal columns, and words filled into lines.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::cli {

// Width in columns of a text: escape sequences take none, every scalar value one.
std::size_t display_width(std::string_view text);

// The text cut at each line feed; a trailing one leaves an empty last line.
std::vector<std::string> split_lines(std::string_view text);

// Fills one line of text into lines of at most `width` columns. Its leading spaces indent every
// piece; a list item ("- name: help") continues under the start of its help.
std::vector<std::string> wrap_line(const std::string& line, std::size_t width);

// Every line of the text filled on its own.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);

// The lines joined by line feeds, each but the empty ones indented.
std::string indent_lines(const std::vector<std::string>& lines, std::size_t indent);

}  // namespace quorvane::cli

/*
 * Finds the known name closest to a mistyped one by Jaro similarity. `scalars` decodes both texts
 * into Unicode scalar values so that a multibyte character counts as one symbol. `suggest` keeps
 * the best-scoring candidate strictly above 0.7.
 */
#include "cli/suggest.h"

#include <algorithm>

#include "core/utf8.h"

namespace quorvane::cli {

namespace {

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(core::next_scalar(text, pos));
  return out;
}

}  // namespace

double jaro(std::string_view a_text, std::string_view b_text) {
  std::vector<char32_t> a = scalars(a_text);
  std::vector<char32_t> b = scalars(b_text);
  // Two empty texts are identical; one empty text matches nothing.
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // The match window is max(len)/2 − 1, floored at 0. For lengths 6 and 8 it is 3, so `a[i]` may
  // pair with b[i−3..i+3].
  std::size_t reach = std::max(a.size(), b.size()) / 2;
  reach = reach > 0 ? reach - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t from = i > reach ? i - reach : 0;
    std::size_t to = std::min(b.size(), i + reach + 1);
    for (std::size_t j = from; j < to; ++j) {
      // Each character of b pairs at most once, with the first unmatched equal character in the
      // window.
      if (b_matched[j] || a[i] != b[j]) continue;
      a_matched[i] = b_matched[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  // Matched characters of both texts are walked in order. Each position where they differ counts
  // once, and every pair of these makes one transposition, hence the halving.
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  double m = static_cast<double>(matches);
  // For "martha" and "marhta", there are 6 matches and 2 out-of-order positions, so (1 + 1 + (6 −
  // 1)/6) / 3 ≈ 0.944.
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

std::optional<std::string> suggest(std::string_view input, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  // The strict `>` rejects a score of exactly 0.7 and keeps the earlier candidate on ties.
  double best_score = 0.7;
  for (const auto& candidate : candidates) {
    double score = jaro(input, candidate);
    if (score > best_score) {
      best_score = score;
      best = candidate;
    }
  }
  return best;
}

}  // namespace quorvane::cli

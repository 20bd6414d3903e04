/*
 * Checks that add_query and add_query_int append name and value pairs to the request's query list
 * in call order and leave the URL untouched. Integers are written in decimal, and duplicate names
 * and empty values are kept.
 */
#include "core/query_pairs.h"

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

TEST(QueryPairs, AppendInOrderWithDecimalNumbers) {
  FetchRequest request;
  request.url = "https://api.example.org/search?fixed=1";
  request = add_query(std::move(request), "q", "ocean & heat");
  request = add_query_int(std::move(request), "rows", 0);
  request = add_query_int(std::move(request), "start", 18446744073709551615u);
  request = add_query(std::move(request), "q", "");
  EXPECT_EQ(request.url, "https://api.example.org/search?fixed=1");
  EXPECT_EQ(request.query,
            (TextPairs{{"q", "ocean & heat"}, {"rows", "0"}, {"start", "18446744073709551615"}, {"q", ""}}));
}

}  // namespace
}  // namespace quorvane::core

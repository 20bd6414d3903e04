/*
 * Gives each field a source can belong to a command-line name and a one-line description. The
 * categories table is indexed directly by the enum's number, so the two lookups below take
 * constant time but depend on rows staying in enum order.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvane::core {

// The field a source covers. Every registry row has one; `-c/--category` selects by it.
// The numbering is the order below and is what records store.
enum class Category : std::uint8_t {
  Aggregator,
  MachineLearning,
  Research,
  Government,
  Statistics,
  Economics,
  Finance,
  Geospatial,
  LifeSciences,
  Neuroscience,
  Ecology,
  SocialScience,
  Physics,
  Code,
};

// One row of the table; `value` restates the row's own position, so a misplaced row can be
// spotted.
struct CategoryInfo {
  Category value;
  std::string_view name;
  std::string_view description;
};

// Row i must describe the category numbered i: Physics is 12, and row 12 reads "physics".
inline constexpr std::array<CategoryInfo, 14> categories{{
    {Category::Aggregator, "aggregator", "Search engines and DOI registries spanning many repositories"},
    {Category::MachineLearning, "machine-learning", "Machine learning hubs and benchmark collections"},
    {Category::Research, "research", "General research data repositories"},
    {Category::Government, "government", "Government open-data portals"},
    {Category::Statistics, "statistics", "Official and general statistics"},
    {Category::Economics, "economics", "Macroeconomic and development data: IMF, OECD, World Bank, ILO"},
    {Category::Finance, "finance", "Central bank, market and public-finance data"},
    {Category::Geospatial, "geospatial", "Earth observation, climate and geospatial catalogs"},
    {Category::LifeSciences, "life-sciences", "Genomics, proteomics and biomedical archives"},
    {Category::Neuroscience, "neuroscience", "Neuroimaging, neurophysiology and clinical signals"},
    {Category::Ecology, "ecology", "Biodiversity and environmental science"},
    {Category::SocialScience, "social-science", "Survey and social science archives"},
    {Category::Physics, "physics", "Particle physics and materials science"},
    {Category::Code, "code", "Code hosting"},
}};

// Expects one of the listed enumerators, since its number is used unchecked as the table index.
inline constexpr std::string_view category_name(Category category) {
  return categories[static_cast<std::size_t>(category)].name;
}
inline constexpr std::string_view category_description(Category category) {
  return categories[static_cast<std::size_t>(category)].description;
}

}  // namespace quorvane::core

#pragma once
// One section of a settings table: an optional header title and the rows.
// The rows are shared, not copied: a page that keeps the list may change
// it in place and reload its table.

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using KOVDataSourceRows = std::shared_ptr<std::vector<std::any>>;

class KOVDataSourceSectionItem {
 public:
  KOVDataSourceSectionItem() : items_(std::make_shared<std::vector<std::any>>()) {}
  // An untitled section over these rows.
  explicit KOVDataSourceSectionItem(KOVDataSourceRows items);

  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
  const KOVDataSourceRows& items() const { return items_; }
  // Replaces the whole row list (null reads as no rows).
  void setItems(KOVDataSourceRows items);

 private:
  std::optional<std::string> title_;
  KOVDataSourceRows items_;
};

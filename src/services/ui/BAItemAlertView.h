#pragma once
// An alert whose buttons are items carrying their own label and action.
// The cancel item, when there is one, is button 0 and the others follow in
// the order added. The first tap runs that button's action (a button added
// without an item runs nothing) and lets go of every item, so an alert runs
// one action at most. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/Alert.h"

class BAButtonItem {
 public:
  static std::shared_ptr<BAButtonItem> item() { return std::make_shared<BAButtonItem>(); }
  static std::shared_ptr<BAButtonItem> itemWithLabel(std::string label, std::function<void()> action = {});

  std::string label;
  std::function<void()> action;
};

class BAItemAlertView : public std::enable_shared_from_this<BAItemAlertView> {
 public:
  static std::shared_ptr<BAItemAlertView> create(std::string title, std::string message,
                                                 std::shared_ptr<BAButtonItem> cancelItem,
                                                 std::vector<std::shared_ptr<BAButtonItem>> otherItems);
  // Adds the item's button and answers its index; after the first tap the
  // item is not kept (its button runs nothing).
  int addButtonItem(std::shared_ptr<BAButtonItem> item);
  // A button without an item.
  int addButtonWithTitle(std::string title);
  void show();

  // The items still held by button index (null for a button without one).
  const std::vector<std::shared_ptr<BAButtonItem>>& items() const { return items_; }
  bool itemsDetached() const { return detached_; }
  plat::Alert& alert() { return *alert_; }

 private:
  BAItemAlertView() = default;
  void clicked(int index);

  std::shared_ptr<plat::Alert> alert_;
  std::vector<std::shared_ptr<BAButtonItem>> items_;
  bool detached_ = false;
  std::shared_ptr<std::shared_ptr<BAItemAlertView>> showing_;
};

/*
 * Gives each alert button an item with its own action. Labels go to a plat::Alert while items_
 * runs parallel to its buttons, so a tapped index finds its item directly. show() makes the view
 * own itself through showing_, and the did-dismiss callback ends that.
 */
#include "services/ui/BAItemAlertView.h"

std::shared_ptr<BAButtonItem> BAButtonItem::itemWithLabel(std::string label, std::function<void()> action) {
  auto item = std::make_shared<BAButtonItem>();
  item->label = std::move(label);
  item->action = std::move(action);
  return item;
}

std::shared_ptr<BAItemAlertView> BAItemAlertView::create(std::string title, std::string message,
                                                         std::shared_ptr<BAButtonItem> cancelItem,
                                                         std::vector<std::shared_ptr<BAButtonItem>> otherItems) {
  std::shared_ptr<BAItemAlertView> view(new BAItemAlertView);
  view->showing_ = std::make_shared<std::shared_ptr<BAItemAlertView>>();
  view->alert_ = plat::Alert::create(plat::Alert::Style::Alert, std::move(title), std::move(message),
                                     cancelItem ? cancelItem->label : std::string(), {},
                                     [showing = view->showing_](plat::Alert&, int) { showing->reset(); });
  // Reads the labels before the loop below moves the items away. A null item still gets a button.
  for (const auto& item : otherItems) view->alert_->addButtonWithTitle(item ? item->label : std::string());
  // Without a cancel item no slot is taken, so the first other item sits at index 0; null other
  // items do take a slot.
  if (cancelItem) view->items_.push_back(std::move(cancelItem));
  for (auto& item : otherItems) view->items_.push_back(std::move(item));
  std::weak_ptr<BAItemAlertView> weak = view;
  view->alert_->setClicked([weak](plat::Alert&, int index) {
    if (auto self = weak.lock()) self->clicked(index);
  });
  return view;
}

int BAItemAlertView::addButtonItem(std::shared_ptr<BAButtonItem> item) {
  const int index = alert_->addButtonWithTitle(item ? item->label : std::string());
  if (!detached_) items_.push_back(std::move(item));
  return index;
}

int BAItemAlertView::addButtonWithTitle(std::string title) {
  const int index = alert_->addButtonWithTitle(std::move(title));
  if (!detached_) items_.push_back(nullptr);  // keeps the items at their buttons' indices
  return index;
}

// From here the view lives until dismissal, even if the caller drops it.
void BAItemAlertView::show() {
  *showing_ = shared_from_this();
  alert_->show();
}

void BAItemAlertView::clicked(int index) {
  // The items go before the action runs, so the action may do anything.
  std::vector<std::shared_ptr<BAButtonItem>> items = std::move(items_);
  items_.clear();
  const bool had = !detached_;
  detached_ = true;
  // The sign is checked before the cast to size_t, and a second tap stops at had.
  if (!had || index < 0 || size_t(index) >= items.size() || !items[size_t(index)]) return;
  // The local vector keeps the action alive even if it releases the view, and no member is used
  // afterwards.
  if (items[size_t(index)]->action) items[size_t(index)]->action();
}

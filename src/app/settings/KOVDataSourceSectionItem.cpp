/*
 * Keeps the row list non-null, so that callers can dereference items() without a check.
 */
#include "app/settings/KOVDataSourceSectionItem.h"

KOVDataSourceSectionItem::KOVDataSourceSectionItem(KOVDataSourceRows items) { setItems(std::move(items)); }

void KOVDataSourceSectionItem::setItems(KOVDataSourceRows items) {
  items_ = items ? std::move(items) : std::make_shared<std::vector<std::any>>();
}

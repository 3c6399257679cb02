#pragma once
// The per-view state of the request-bound views: one object of T kept in
// the view's attachments under `key`, made at the first ask, gone with
// the view.

#include <memory>

#include "ui/UIView.h"

template <class T>
T& NKViewAttachment(plat::UIView& view, const void* key) {
  auto state = std::static_pointer_cast<T>(view.attachment(key));
  if (!state) {
    state = std::make_shared<T>();
    view.setAttachment(key, state);
  }
  return *state;
}

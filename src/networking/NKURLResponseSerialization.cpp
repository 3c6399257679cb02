/*
 * Helpers for errors that carry other errors beneath them: one joins two into a chain, the other
 * searches a chain from the outermost error inwards.
 */
#include "networking/NKURLResponseSerialization.h"

std::optional<plat::Error> NKMergeUnderlyingError(const std::optional<plat::Error>& error,
                                                  const std::optional<plat::Error>& underlying) {
  if (!error) return underlying;
  if (!underlying || error->userInfo().find(plat::kErrorUnderlyingKey)) return error;
  plat::Value info = error->userInfo();
  // info is a copy, so the caller's error keeps its own dictionary.
  info.set(plat::kErrorUnderlyingKey, underlying->toValue());
  return plat::Error(error->domain(), error->code(), std::move(info));
}

bool NKErrorChainHasCode(const std::optional<plat::Error>& error, std::string_view domain) {
  for (std::optional<plat::Error> e = error; e; e = e->underlyingError()) {
    if (e->domain() == domain && e->code() == NKErrorCannotDecodeContentData) return true;
  }
  return false;
}

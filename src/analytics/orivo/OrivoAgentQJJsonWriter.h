#pragma once
// The client's JSON writer: the services library's writer with the
// client's options. Data and dates, which have no JSON form, are offered to
// the client's proxy, which answers what to write in their place; without
// one they fail with error 1. stringWithObject asks the proxy first for a
// value that is neither a dictionary nor an array.

#include <functional>
#include <optional>

#include "foundation/Value.h"
#include "json/QJJsonWriter.h"

// Answers the value to write in place of a data or date value, or nullopt
// when it has none.
using OrivoAgentProxyForJson = std::function<std::optional<plat::Value>(const plat::Value&)>;

class OrivoAgentQJJsonWriter : public QJJsonWriter {
 public:
  explicit OrivoAgentQJJsonWriter(OrivoAgentProxyForJson proxyForJson = {});

  // The writer options that make a services-library codec this client's.
  static QJJsonWriter::Options options(OrivoAgentProxyForJson proxyForJson);
};

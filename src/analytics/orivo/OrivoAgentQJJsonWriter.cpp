#include "analytics/orivo/OrivoAgentQJJsonWriter.h"

#include "services/json/QJDecimal.h"

OrivoAgentQJJsonWriter::OrivoAgentQJJsonWriter(OrivoAgentProxyForJson proxyForJson)
    : QJJsonWriter(options(std::move(proxyForJson))) {}

QJJsonWriter::Options OrivoAgentQJJsonWriter::options(OrivoAgentProxyForJson proxyForJson) {
  QJJsonWriter::Options options;
  options.proxyTopLevelValue = true;
  if (proxyForJson) {
    // Only the values without a JSON form of their own answer the proxy;
    // strings, numbers and the library's decimals never do.
    options.proxy = [proxy = std::move(proxyForJson)](const plat::Value& value) -> std::optional<plat::Value> {
      if (!value.isDate() && !(value.isData() && !QJDecimal::text(value))) return std::nullopt;
      return proxy(value);
    };
  }
  return options;
}

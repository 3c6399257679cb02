#pragma once
// The client's JSON codec: the services library's codec with the client's
// writer options (see OrivoAgentQJJsonWriter.h). Parser and base are the
// library's own.

#include "services/json/QJJSON.h"
#include "services/json/QJJsonBase.h"
#include "services/json/QJJsonParser.h"
#include "analytics/orivo/OrivoAgentQJJsonWriter.h"

using OrivoAgentQJJsonBase = QJJsonBase;
using OrivoAgentQJJsonParser = QJJsonParser;

class OrivoAgentQJJSON : public QJJSON {
 public:
  explicit OrivoAgentQJJSON(OrivoAgentProxyForJson proxyForJson = {})
      : QJJSON(OrivoAgentQJJsonWriter::options(std::move(proxyForJson))) {}
};

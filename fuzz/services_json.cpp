// The services library's JSON codec: parse at the default depth limit and
// with none; what parses must write and parse back equal.
#include <cstdlib>

#include "FuzzSupport.h"
#include "services/json/QJJsonParser.h"
#include "services/json/QJJsonWriter.h"

namespace {

void roundTrip(QJJsonParser& parser, QJJsonWriter& writer, std::string_view input) {
  const std::optional<plat::Value> value = parser.fragmentWithString(input);
  if (!value) {
    if (parser.errorTrace().empty()) std::abort();  // a refusal always says why
    return;
  }
  for (bool readable : {false, true}) {
    writer.setHumanReadable(readable);
    const std::optional<std::string> text = writer.stringWithFragment(*value);
    if (!text) std::abort();
    if (parser.fragmentWithString(*text) != value) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzzsupport::bytesOf(data, size);
  QJJsonParser parser;
  QJJsonWriter writer;
  roundTrip(parser, writer, input);
  QJJsonParser unlimitedParser;
  QJJsonWriter unlimitedWriter;
  unlimitedParser.setMaxDepth(0);
  unlimitedWriter.setMaxDepth(0);
  roundTrip(unlimitedParser, unlimitedWriter, input);
  return 0;
}

#pragma once
// The client's device and application facts and its small utilities. No
// state of its own but the interface-list source; safe from any thread.
//
// Facts answer "" when the machine gives nothing. This machine has no
// cellular provider and no advertising identifier: carrierString and
// deviceIDAdverString are always "".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

class ORANUtil {
 public:
  // Where accessString finds the names of the interfaces with an IPv4
  // address: plat::ipv4InterfaceNames unless a test sets its own (an empty
  // function restores it).
  static void setIPv4InterfaceNamesSource(std::function<std::vector<std::string>()> source);

  // Facts.
  // The hardware address of the primary interface (the first wireless one,
  // else the first other one that has an address) as "%02X:..:%02X", or
  // nullopt (with a message on standard output) when there is none.
  static std::optional<std::string> deviceMacAddressString();
  static std::string md5Value(std::string_view text);
  static std::string returnCheck(const std::optional<std::string>& text) { return text.value_or(""); }
  static std::string countryString();
  static std::string languageString();
  static std::string sdkVersionString();
  static std::string protocolVersionString();
  static std::string deviceModelString();
  static std::string appVersionString();
  static std::string appShortVersionString();
  static std::string sdkTypeString();
  static std::string osString();
  static std::string osVersionString();
  static std::string timezoneString();
  static std::string resolutionString();
  static std::string accessString();
  static std::string carrierString() { return {}; }
  // Local time "HH:mm:ss" and date "yyyy-MM-dd", now or at a calendar time
  // (seconds since 1970).
  static std::string timeString();
  static std::string dateString();
  static std::string timeString(double at);
  static std::string dateString(double at);
  static std::string stickyUDIDString();
  static std::string appPackageNameString();
  static std::string appDisplayNameString();
  static std::string deviceIDAdverString() { return {}; }
  static std::string deviceIDVendorString();

  // The access decision on given facts: the machine identifier, the names
  // of the interfaces with an IPv4 address and the wireless interface that
  // stands for the primary one.
  static std::string accessStringFor(std::string_view machine, const std::vector<std::string>& ipv4Interfaces,
                                     const std::optional<std::string>& wirelessInterface);

  // Utilities.
  // Percent-encoding of everything but ASCII letters, digits and - _ . ~.
  static std::string urlEncode(std::string_view text);
  // JSON text of any value; nullopt with the error trace in the system log.
  static std::optional<std::string> JSONFragment(const plat::Value& value);
  // A dictionary or array from JSON text; nullopt with the trace logged.
  static std::optional<plat::Value> JSONValue(std::string_view text);
  // The longest prefix of at most `bytesLength` bytes that ends on a
  // character boundary; the text itself when it is not UTF-8.
  static std::string getString(const std::string& text, size_t bytesLength);
  static std::optional<plat::Value::Data> deflatedData(const plat::Value::Data& source);
  // The prefix followed by a complete zlib stream of the source at `level`
  // (-1: the library's default); nullopt when zlib fails.
  static std::optional<plat::Value::Data> deflatedDataPrefixedWith(const std::optional<plat::Value::Data>& prefix,
                                                                   int level, const plat::Value::Data& source);
  // MD5 of the current whole second and the application key: the same
  // within one second for one key.
  static std::string sessionId();
  // Each UTF-16 unit of the text less one (decode) or plus one (encode).
  static std::string orStringDecode(std::string_view text);
  static std::string orStringEncode(std::string_view text);
};

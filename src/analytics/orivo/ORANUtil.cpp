/*
 * Gathers facts about the device, the application, the locale and the time as strings, and
 * converts text and data for sending by cutting, shifting, hashing, JSON and zlib. The state it
 * keeps is small: a replaceable source of interface names and a lock around the C library's time
 * zone, each with its own mutex. The application version and the session id draw on the installed
 * facade and still give an answer without one. JSON failures are logged with the writer's or
 * parser's error trace and come back as nullopt.
 */
#include "analytics/orivo/ORANUtil.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "foundation/Bundle.h"
#include "foundation/Locale.h"
#include "services/json/UTF8String.h"
#include "analytics/orivo/ORANFacade.h"
#include "analytics/internal/PercentEscape.h"
#include "analytics/internal/VendorIdentifier.h"
#include "analytics/internal/orivo/ORANLog.h"
#include "analytics/orivo/OrivoAgentQJJSON.h"
#include "analytics/orivo/OrivoAgentStickyUDID.h"
#include "sys/Device.h"
#include "sys/HostTime.h"
#include "sys/Md5.h"
#include "sys/Network.h"
#include "sys/SystemFacts.h"
#include "ui/UIScreen.h"

namespace {

std::mutex gInterfacesMutex;
std::function<std::vector<std::string>()> gInterfaces;  // guarded by gInterfacesMutex; empty: the machine's

std::string infoString(std::string_view key) {
  return plat::Bundle::mainBundle().objectForInfoDictionaryKey(key).stringValue();
}

// The locale the user chose for messages, as "ll_CC.codeset@modifier".
std::string localeName() {
  // The first variable that is set and not empty wins, in the C library's own order of precedence:
  // LC_ALL=de_DE.UTF-8 hides LANG=en_US.UTF-8.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
  }
  return {};
}

// "ll_CC.codeset@modifier" without codeset and modifier; empty for the
// locales that name no language ("C", "POSIX").
std::string languageAndCountry(std::string name) {
  // With neither mark in the name, find_first_of gives npos and substr keeps all of it.
  // "de_DE.UTF-8@euro" becomes "de_DE"; "C.UTF-8" becomes "C" and so ends up empty.
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return {};
  return name;
}

// The C library keeps the zone in globals that tzset rewrites; records are
// made on several threads, so every reading takes this lock.
std::mutex gZoneMutex;

std::string formatLocal(double at, const char* format) {
  // Past 2^53 s (285 million years) a time is no date, and far past it no
  // time_t: nothing is made of it.
  constexpr double kFarthest = 9007199254740992.0;
  // Written as a negated <= so that NaN, which fails the comparison, is turned away too; casting
  // it to an integer below would be undefined.
  if (!(std::fabs(at) <= kFarthest)) return {};
  std::lock_guard lock(gZoneMutex);
  tzset();
  // floor goes toward the past, so -0.5 becomes -1, the second that contains it, where a bare cast
  // would give 0.
  const auto seconds = static_cast<time_t>(std::floor(at));
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char text[32];
  const size_t length = std::strftime(text, sizeof text, format, &local);
  // strftime returns 0 when the text does not fit, which makes this an empty string.
  return std::string(text, length);
}

// Shifts every UTF-16 unit of UTF-8 text by `delta`. A unit that ends up an
// unpaired surrogate is written as U+FFFD, since UTF-8 cannot carry it.
std::string shiftUnits(std::string_view text, int delta) {
  // The loop below takes its step from the lead byte alone and so needs valid input. Text that is
  // not valid UTF-8 comes back unshifted.
  if (invalidUTF8Offset(text) != text.size()) return std::string(text);
  std::u16string units;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const unsigned cp = codePointAt(text.data() + i, text.data() + text.size());
    i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (cp >= 0x10000) {
      // Splits a code point into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
      // bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
      units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(cp);
    }
  }
  // Both halves of a pair are shifted, so D83D DE00 plus 1 becomes D83E DE01, still a pair. The
  // cast wraps at 16 bits: 0 less 1 becomes FFFF.
  for (char16_t& unit : units) unit = static_cast<char16_t>(unit + delta);
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // Pairs are judged after the shift. A low half DFFF plus 1 turns into E000, no longer a
    // surrogate, so the high half before it stands alone and is replaced.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      appendUTF8(out, 0x10000 + ((static_cast<unsigned>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      appendUTF8(out, 0xFFFD);
    } else {
      appendUTF8(out, unit);
    }
  }
  return out;
}

std::string traceText(const std::vector<plat::Error>& trace) {
  std::string text = "(";
  for (const plat::Error& error : trace) {
    text += "\n    " + error.localizedDescription() + " (" + std::to_string(error.code()) + ")";
  }
  return text + "\n)";
}

}  // namespace

// An empty function brings the machine's own interfaces back.
void ORANUtil::setIPv4InterfaceNamesSource(std::function<std::vector<std::string>()> source) {
  std::lock_guard lock(gInterfacesMutex);
  gInterfaces = std::move(source);
}

std::optional<std::string> ORANUtil::deviceMacAddressString() {
  std::optional<std::array<uint8_t, 6>> address;
  // The fallback to the first hardware address applies only when there is no wireless interface.
  // If there is one but its address cannot be read, the answer is nullopt.
  if (const std::optional<std::string> wireless = plat::wirelessInterfaceName()) {
    address = plat::hardwareAddress(*wireless);
  } else {
    address = plat::firstHardwareAddress();
  }
  if (!address) {
    ORANSystemLog("Error: if_nametoindex error");
    return std::nullopt;
  }
  return plat::hardwareAddressString(*address);
}

std::string ORANUtil::md5Value(std::string_view text) { return plat::md5Hex(text); }

std::string ORANUtil::countryString() {
  const std::string name = languageAndCountry(localeName());
  const size_t underscore = name.find('_');
  // "de_DE" gives "DE"; a name without an underscore, such as "de", gives an empty string.
  return underscore == std::string::npos ? std::string() : name.substr(underscore + 1);
}

std::string ORANUtil::languageString() {
  // A neutral locale with no language list names no language: the client
  // sends none rather than a default.
  const char* list = std::getenv("LANGUAGE");
  if ((list == nullptr || *list == '\0') && languageAndCountry(localeName()).empty()) return {};
  return plat::preferredLanguages().front();
}

std::string ORANUtil::sdkVersionString() { return "2.2.1.StickyUDID"; }

std::string ORANUtil::protocolVersionString() { return "6"; }

std::string ORANUtil::deviceModelString() { return plat::machineIdentifier(); }

std::string ORANUtil::appVersionString() {
  if (ORANFacade* facade = ORANFacade::installed()) {
    // An empty version from the facade counts as not set and falls through to the bundle's.
    if (std::string version = facade->appVersion(); !version.empty()) return version;
  }
  return infoString("CFBundleVersion");
}

std::string ORANUtil::appShortVersionString() { return infoString("CFBundleShortVersionString"); }

std::string ORANUtil::sdkTypeString() { return "Linux"; }

std::string ORANUtil::osString() { return "Linux"; }

std::string ORANUtil::osVersionString() { return plat::systemStringValue("kern.osrelease").value_or(""); }

std::string ORANUtil::timezoneString() {
  std::lock_guard lock(gZoneMutex);
  tzset();
  const time_t now = static_cast<time_t>(plat::calendarTimeSeconds());
  tm local{};
  if (localtime_r(&now, &local) == nullptr) return {};
  // UTC+5:30 is 19800 seconds and gives "5"; UTC-3:30 is -12600 seconds and gives "-3".
  return std::to_string(local.tm_gmtoff / 3600);  // truncates toward zero
}

std::string ORANUtil::resolutionString() {
  const plat::UIScreen& screen = plat::UIScreen::mainScreen();
  const double scale = screen.scale() > 0 ? screen.scale() : 1;
  const plat::CGRect bounds = screen.bounds();
  char text[48];
  // Height comes before width, both scaled to pixels: a screen 1920 wide and 1080 high at scale 1
  // gives "1080 x 1920".
  std::snprintf(text, sizeof text, "%d x %d", static_cast<int>(bounds.size.height * scale),
                static_cast<int>(bounds.size.width * scale));
  return text;
}

std::string ORANUtil::accessString() {
  const std::string machine = plat::machineIdentifier();
  // This machine always answers "WiFi"; only others look at interfaces.
  if (machine == "x86_64" || machine == "i386") return accessStringFor(machine, {}, std::nullopt);
  std::function<std::vector<std::string>()> source;
  {
    std::lock_guard lock(gInterfacesMutex);
    // The source is copied under the lock and called after its release, so a slow source holds
    // nobody up and one that calls setIPv4InterfaceNamesSource cannot deadlock.
    source = gInterfaces;
  }
  return accessStringFor(machine, source ? source() : plat::ipv4InterfaceNames(), plat::wirelessInterfaceName());
}

std::string ORANUtil::accessStringFor(std::string_view machine, const std::vector<std::string>& ipv4Interfaces,
                                      const std::optional<std::string>& wirelessInterface) {
  if (machine == "x86_64" || machine == "i386") return "WiFi";
  for (const std::string& name : ipv4Interfaces) {
    if (wirelessInterface && name == *wirelessInterface) return "WiFi";
  }
  // Empty means that no IPv4 interface was listed at all. A list of just "eth0" with "wlan0" as
  // the wireless interface gives "CellNetwork", as does any list when there is no wireless
  // interface.
  return ipv4Interfaces.empty() ? "" : "CellNetwork";
}

std::string ORANUtil::timeString() { return timeString(plat::calendarTimeSeconds()); }

std::string ORANUtil::dateString() { return dateString(plat::calendarTimeSeconds()); }

std::string ORANUtil::timeString(double at) { return formatLocal(at, "%H:%M:%S"); }

std::string ORANUtil::dateString(double at) { return formatLocal(at, "%Y-%m-%d"); }

std::string ORANUtil::stickyUDIDString() { return OrivoAgentStickyUDID::value(); }

std::string ORANUtil::appPackageNameString() { return infoString("CFBundleIdentifier"); }

std::string ORANUtil::appDisplayNameString() { return infoString("CFBundleDisplayName"); }

std::string ORANUtil::deviceIDVendorString() { return analytics::vendorIdentifier(); }

std::string ORANUtil::urlEncode(std::string_view text) { return analytics::percentEscaped(text); }

std::optional<std::string> ORANUtil::JSONFragment(const plat::Value& value) {
  OrivoAgentQJJsonWriter writer;
  std::optional<std::string> text = writer.stringWithFragment(value);
  if (!text) ORANSystemLog("-JSONFragment failed. Error trace is: %s", traceText(writer.errorTrace()).c_str());
  return text;
}

std::optional<plat::Value> ORANUtil::JSONValue(std::string_view text) {
  OrivoAgentQJJsonParser parser;
  std::optional<plat::Value> value = parser.objectWithString(text);
  if (!value) ORANSystemLog("-JSONValue failed. Error trace is: %s", traceText(parser.errorTrace()).c_str());
  return value;
}

std::string ORANUtil::getString(const std::string& text, size_t bytesLength) {
  // Text that is not valid UTF-8 is returned whole, so the byte limit holds only for valid text.
  if (text.size() <= bytesLength || invalidUTF8Offset(text) != text.size()) return text;
  size_t end = bytesLength;
  // Back off continuation bytes so that no character is split.
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::optional<plat::Value::Data> ORANUtil::deflatedData(const plat::Value::Data& source) {
  return deflatedDataPrefixedWith(std::nullopt, Z_DEFAULT_COMPRESSION, source);
}

std::optional<plat::Value::Data> ORANUtil::deflatedDataPrefixedWith(const std::optional<plat::Value::Data>& prefix,
                                                                    int level, const plat::Value::Data& source) {
  const size_t prefixLength = prefix ? prefix->size() : 0;
  // compressBound is zlib's own worst case; a smaller guess could fail on
  // data that does not compress.
  uLongf compressedLength = compressBound(static_cast<uLong>(source.size()));
  plat::Value::Data buffer(prefixLength + compressedLength);
  // compressedLength goes in as the room behind the prefix and comes back as the bytes written,
  // which the final resize relies on to trim the buffer. The prefix itself stays uncompressed.
  if (compress2(buffer.data() + prefixLength, &compressedLength, source.data(), static_cast<uLong>(source.size()),
                level) != Z_OK) {
    return std::nullopt;
  }
  if (prefixLength > 0) std::copy(prefix->begin(), prefix->end(), buffer.begin());
  buffer.resize(prefixLength + compressedLength);
  return buffer;
}

std::string ORANUtil::sessionId() {
  ORANFacade* facade = ORANFacade::installed();
  const auto seconds = static_cast<long long>(plat::calendarTimeSeconds());
  // The time counts in whole seconds, so calls within one second and with the same key give the
  // same id. Without a facade the seconds alone are hashed.
  return md5Value(std::to_string(seconds) + (facade != nullptr ? facade->appKey() : std::string()));
}

// Reverses orStringEncode wherever no unit was replaced on the way: "abc" is encoded as "bcd" and
// decoded to "abc" again.
std::string ORANUtil::orStringDecode(std::string_view text) { return shiftUnits(text, -1); }

std::string ORANUtil::orStringEncode(std::string_view text) { return shiftUnits(text, +1); }

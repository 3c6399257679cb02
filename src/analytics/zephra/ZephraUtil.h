#pragma once
// The first analytics client's toolbox: log level and exception logging, its
// file directory and safe unarchiving, device and application facts, hashes
// and its CRC-32, the opt-out flag and the cookie rule. Static members only;
// safe from any thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "sys/FileLock.h"

class ZephraUtil {
 public:
  using Data = plat::Value::Data;

  // Logging to the system log: a message of level 1 appears unless the level
  // is 0, level 2 (debug) only at 2 or more. Default 1.
  static void setLogLevel(int level);
  static int logLevel();
  // How long a change of one of the client's stores waits for another
  // program's hold of its lock: `bound`, or none once the run's end began
  // (endBegins): a held lock then keeps the change in the process's
  // pending file at once (written by the end's writer, or the next run),
  // so that no lock wait spends the end's wait for the reports' answers.
  static std::chrono::milliseconds storeLockWait(std::chrono::milliseconds bound);
  static void endBegins();
  // A store's lock within storeLockWait(bound) (plat::FileLock::within's
  // answers); a wait under way when the end begins gives up then, so that
  // the answers queued behind it are applied within the end's bound.
  static std::optional<plat::FileLock> storeLock(const std::string& lockPath, std::chrono::milliseconds bound,
                                                 std::string* reason, bool* heldElsewhere);
  static void log(int level, std::string_view message);
  static void setShowErrorInLogEnabled(bool enabled);
  // Logs a caught exception, error or other object, only while showing
  // errors is enabled.
  static void handleException(const std::exception& exception);
  static void handleException(const plat::Error& error);
  static void handleException(std::string_view description);
  // Runs the work; whatever it throws goes to handleException.
  template <class Work>
  static void guarded(Work&& work) {
    try {
      work();
    } catch (const std::exception& exception) {
      handleException(exception);
    } catch (...) {
      handleException("unknown exception");
    }
  }
  static void assertThreadIsNotMain() {}

  // <home>/Library/Application Support/ZephraFiles, created when missing.
  static std::string filePathDirectory();
  // <home>/Library/ZephraFiles, where older versions kept their files.
  static std::string oldFilePathDirectoryUptilAgentVersion109();
  // Linux has no backup mark; the answer is always false.
  static bool addSkipBackupAttributeToItemAtURL(const std::string& path);

  // Archives: one value stored under the root key of a keyed archive (values
  // only). Reading a damaged file deletes it and answers none.
  static std::string archiveRootObject(const plat::Value& value);
  static std::optional<plat::Value> unarchiveRootObject(std::string_view bytes, plat::Error* error = nullptr);
  // Replaces the file atomically (plat::writeFileAtomically, synced, 0600):
  // a failure leaves the old file and no temporary one.
  static bool archiveRootObjectToFile(const plat::Value& value, const std::string& path);
  static std::optional<plat::Value> safeUnarchiveObjectWithFile(const std::string& path);

  // Facts.
  static std::string devicePlatform();
  static bool isIPad();
  static bool isRetina();
  // "major.minor.patch" as major * 10000 + minor * 100 + patch; a part that
  // is not a number counts 0.
  static int64_t systemVersionNumber(std::string_view version);
  static std::string systemVersion();
  static int64_t getSystemVersionAsAnInteger();
  // From the first battery under the power-supply directory
  // (/sys/class/power_supply unless set): percent, or -100 without one; the
  // state 0 unknown, 1 unplugged, 2 charging, 3 full.
  static void setPowerSupplyDirectory(std::string directory);
  static float getBatteryLevel();
  static int64_t getBatteryState();
  static uint64_t getFreeDiskspace();
  static uint64_t getDiskSize();
  static int64_t lastBootTime();
  // The most preferred language as a tag ("de_AT.UTF-8" gives "de-AT"), else "en".
  static std::string preferredLanguage();
  static std::optional<std::string> getIdentifierForVendor();
  // The interface whose hardware address is read; none: the first one that
  // has an address.
  static void setMACInterfaceName(std::optional<std::string> name);
  static std::optional<std::string> MACString();
  static std::optional<Data> getMACUID();
  // No advertising identifier on this system.
  static std::optional<std::string> getZephraId() { return std::nullopt; }
  static bool isAdTrackingEnabled() { return true; }

  // Identifiers.
  static std::string generateCFUUID();
  static std::string generateCFUUIDBasedUID();
  static void cleanupStoredIdentifierForVendor();
  static void setZephraOptOut(bool optOut);
  static bool hasUserOptedOut();

  // Hashes and checksums.
  static Data hashData(const Data& data);
  static std::string hashDataToHexString(const uint8_t* bytes, size_t length);
  static std::string md5String(std::string_view text);
  // The standard CRC-32 (as zlib's); 0 for no bytes.
  static uint32_t dataChecksum(const uint8_t* bytes, size_t length);
  static uint32_t dataChecksum(const Data& data) { return dataChecksum(data.data(), data.size()); }
  static Data getFixedSalt();

  // Numbers.
  static uint32_t uint32FromNSUInteger(uint64_t value);
  static int32_t int32FromNSInteger(int64_t value);

  // The cookie rule on the settings' cookie map: an empty value removes the
  // key; an equal value changes nothing (false); a new key past 1000 entries
  // is refused (false).
  static bool updateIfChangedCookieValue(const Data& value, const Data& key);

  // 1 "portrait", 2 "portraitUpsideDown", 3 "landscapeRight", 4 "landscapeLeft".
  static std::optional<std::string> getOrientationStrFromInterfaceOrientation(int64_t orientation);

  // URLs.
  // UTF-8 percent escapes (upper-case) of everything but ASCII letters,
  // digits and - _ . ~.
  static std::string encodeToPercentEscapeString(std::string_view text);
  // None when a "%" is not followed by two hexadecimal digits.
  static std::optional<std::string> decodeFromPercentEscapeString(std::string_view text);
  // Splits "header?k=v&k2=v2": none (header the whole text) without "?"; a
  // part without "=" is a key with an empty value.
  static std::optional<std::map<std::string, std::string>> createParamKeysDictFromUrlParams(
      std::string_view url, std::string* header, std::string* parameters);
  // Offset and length of the needle's first occurrence; (0, 0) when none,
  // or for an empty or too long needle.
  static std::pair<size_t, size_t> zephraRangeOfData(const Data& needle, const Data& haystack);

  // Debug counters, counted only while the log level is 2 or more.
  static std::map<std::string, int64_t> allCounters();
  static void incrementCounter(std::string_view name);
  static void decrementCounter(std::string_view name);
  static void incrementCounter(std::string_view name, std::string_view location);
  static void decrementCounter(std::string_view name, std::string_view location);
  static void printCounters();
};

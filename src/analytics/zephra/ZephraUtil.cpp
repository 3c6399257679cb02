/*
 * Static helpers read device facts from system files and calls, keep small process-wide settings
 * and turn values into the archives, hashes and checksums that get stored or reported. State lives
 * in file-level variables: atomics for the log level, error display and end flag, gClassLock for
 * the version cache, counters and opt-out flag, gSettingsLock for the battery directory and
 * interface name. Readers copy a setting under its lock and do the slow file work after releasing
 * it. Failures mostly come back as none, zero or a fallback value, and diagnostics go through
 * log() at level 2, so they stay hidden at the default level.
 */
#include "analytics/zephra/ZephraUtil.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "foundation/Home.h"
#include "foundation/KeyedArchive.h"
#include "foundation/Locale.h"
#include "foundation/SystemLog.h"
#include "sys/Device.h"
#include "sys/Md5.h"
#include "sys/Network.h"
#include "sys/Sha1.h"
#include "sys/SystemFacts.h"
#include "sys/Uuid.h"
#include "ui/UIScreen.h"
#include "analytics/internal/PercentEscape.h"
#include "analytics/internal/StoreLock.h"
#include "analytics/internal/VendorIdentifier.h"
#include "analytics/zephra/ZephraException.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"
#include "analytics/zephra/ZephraKeychainWrapper.h"

namespace {

std::atomic<int> gLogLevel{1};
std::atomic<bool> gShowErrors{false};
std::mutex gClassLock;  // the class-wide lock: version cache, opt-out flag
// 0 means not worked out yet; getSystemVersionAsAnInteger fills it.
int64_t gSystemVersion = 0;
std::mutex gSettingsLock;  // the power-supply directory and MAC interface
std::string gPowerSupplyDirectory = "/sys/class/power_supply";
// None selects the first interface that has a hardware address.
std::optional<std::string> gMACInterface;
std::map<std::string, int64_t> gCounters;  // under gClassLock

// Archives already on disk hold their value under this key, so changing it would make them read as
// damaged and be deleted.
constexpr const char* kRootKey = "root";
constexpr const char* kOptOutKey = "ZephraUserOptOut";
constexpr const char* kDataKey = "ZephraDataKey";
constexpr size_t kMaxCookies = 1000;

// A file that cannot be opened gives an empty string, which callers treat the same as an empty
// first line.
std::string readFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The first entry of the power-supply directory whose type is "Battery".
std::optional<std::filesystem::path> batteryDirectory() {
  // Copied under the lock so that the directory walk below runs without holding it.
  std::string directory;
  {
    std::lock_guard lock(gSettingsLock);
    directory = gPowerSupplyDirectory;
  }
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  // With the error code, a directory that cannot be opened gives an empty walk instead of an
  // exception, and so no battery.
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) entries.push_back(entry.path());
  // Directory order is unspecified; sorting makes the same battery win on every call when there
  // are several.
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    if (readFirstLine(entry / "type") == "Battery") return entry;
  }
  return std::nullopt;
}

// Shared by the free-space and disk-size queries, so both describe the file system that holds the
// documents directory.
std::optional<struct statvfs> documentsFileSystem() {
  struct statvfs info {};
  if (::statvfs(plat::documentsDirectory().c_str(), &info) != 0) {
    ZephraUtil::log(2, "Error Obtaining System Memory Info: Domain = NSPOSIXErrorDomain, Code = " +
                           std::to_string(errno));
    return std::nullopt;
  }
  return info;
}

// The report checksum is the client's own CRC-32 (the reflected 0xEDB88320
// polynomial), kept apart from any library so the report format stays its own.
std::array<uint32_t, 256> makeChecksumTable() {
  // Each entry is one byte value carried through eight shift steps, so that dataChecksum handles a
  // whole byte per lookup. For n = 128, seven shifts bring the value down to 1 and the eighth
  // gives the polynomial itself, 0xEDB88320.
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

}  // namespace

void ZephraUtil::setLogLevel(int level) { gLogLevel = level; }
int ZephraUtil::logLevel() { return gLogLevel; }

namespace {
// Set by endBegins and not cleared again here: once the end has begun, it holds for the rest of
// the process.
std::atomic<bool> gEndBegan{false};
}  // namespace

std::chrono::milliseconds ZephraUtil::storeLockWait(std::chrono::milliseconds bound) {
  return gEndBegan.load(std::memory_order_acquire) ? std::chrono::milliseconds(0) : bound;
}

void ZephraUtil::endBegins() { gEndBegan.store(true, std::memory_order_release); }

// The end acts in two ways: storeLockWait gives a zero bound to calls made after it began, and the
// flag itself is passed along for a wait that had already started with the full bound.
std::optional<plat::FileLock> ZephraUtil::storeLock(const std::string& lockPath, std::chrono::milliseconds bound,
                                                    std::string* reason, bool* heldElsewhere) {
  return analytics::storeLockWithin(lockPath, storeLockWait(bound), gEndBegan, reason, heldElsewhere);
}

void ZephraUtil::log(int level, std::string_view message) {
  // The message shows when its level is at or below the current one: at the default 1, a level 1
  // message passes and a level 2 message is dropped.
  if (gLogLevel >= level) plat::systemLog(message);
}

void ZephraUtil::setShowErrorInLogEnabled(bool enabled) { gShowErrors = enabled; }

// Two switches must both be on for output: error display, checked here, and a log level of at
// least 2, checked by log().
void ZephraUtil::handleException(const std::exception& exception) {
  if (!gShowErrors) return;
  // Only a ZephraException carries a name of its own; other exceptions are listed as
  // std::exception with their what() text.
  const auto* named = dynamic_cast<const ZephraException*>(&exception);
  log(2, "Zephra: Caught Exception in Zephra Analytics Code");
  log(2, "Zephra: -----------------------------------------");
  log(2, "Zephra: Name:" + (named != nullptr ? named->name() : std::string("std::exception")) +
             " Reason:" + exception.what());
}

void ZephraUtil::handleException(const plat::Error& error) {
  if (!gShowErrors) return;
  log(2, "Zephra: Caught Error in Zephra Analytics Code");
  log(2, "Zephra: -----------------------------------------");
  log(2, "Zephra: Code:" + std::to_string(error.code()) + " Domain:" + error.domain());
  log(2, "Zephra: " + error.localizedDescription());
}

void ZephraUtil::handleException(std::string_view description) {
  if (!gShowErrors) return;
  log(2, "Zephra: Caught Error in Zephra Analytics Code");
  log(2, "Zephra: " + std::string(description));
}

// A failed creation is ignored and the path is returned anyway, so the problem shows up when a
// file there is read or written.
std::string ZephraUtil::filePathDirectory() {
  const std::string path = plat::homeDirectory() + "/Library/Application Support/ZephraFiles";
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return path;
}

std::string ZephraUtil::oldFilePathDirectoryUptilAgentVersion109() {
  const std::string path = plat::homeDirectory() + "/Library/ZephraFiles";
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return path;
}

bool ZephraUtil::addSkipBackupAttributeToItemAtURL(const std::string&) { return false; }

std::string ZephraUtil::archiveRootObject(const plat::Value& value) {
  plat::KeyedArchiver archiver;
  archiver.encodeValue(kRootKey, value);
  return archiver.finishEncoding();
}

// Both failures fill the error when one is given: create() reports bytes it cannot open as an
// archive, and a missing or undecodable root is reported here as damaged.
std::optional<plat::Value> ZephraUtil::unarchiveRootObject(std::string_view bytes, plat::Error* error) {
  auto unarchiver = plat::KeyedUnarchiver::create(bytes, plat::KeyedUnarchiver::Mode::ValuesOnly, error);
  if (!unarchiver) return std::nullopt;
  auto root = unarchiver->decodeValue(kRootKey);
  if (!root && error != nullptr) *error = plat::Error(plat::kKeyedArchiveErrorDomain, plat::kKeyedArchiveDamaged);
  return root;
}

bool ZephraUtil::archiveRootObjectToFile(const plat::Value& value, const std::string& path) {
  // Synced: stored events and settings survive a crash whole or not at all.
  std::string reason;
  if (plat::writeFileAtomically(path, archiveRootObject(value), plat::WriteDurability::Synced, 0600, &reason)) {
    return true;
  }
  log(2, "ZephraUtil: cannot store " + path + ": " + reason);
  return false;
}

std::optional<plat::Value> ZephraUtil::safeUnarchiveObjectWithFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // Only a regular file: a folder in its place would throw from a stream's read.
  const std::optional<std::string> bytes = plat::readRegularFile(path, plat::kMaxPropertyListBytes);
  // Nothing read means nothing deleted: only a file whose bytes were read but could not be
  // unarchived is removed below.
  if (!bytes) return std::nullopt;
  plat::Error error;
  auto value = unarchiveRootObject(*bytes, &error);
  if (!value) {
    // A damaged file is removed so that it is never read again.
    std::error_code ec;
    // The removal's own failure is ignored; the caller gets none either way.
    std::filesystem::remove(path, ec);
    handleException(error);
  }
  return value;
}

std::string ZephraUtil::devicePlatform() { return plat::machineIdentifier(); }

bool ZephraUtil::isIPad() { return plat::UIScreen::userInterfaceIdiom() == plat::UserInterfaceIdiom::Pad; }

// An exact comparison, so a scale of 1 or 3 answers false.
bool ZephraUtil::isRetina() { return plat::UIScreen::mainScreen().scale() == 2.0; }

// Reads up to three dot-separated parts and ignores the rest. "5.15.0-91-generic" gives 5, 15 and
// 0, since atoi stops at the dash, hence 51500; "6.8" leaves the patch at 0 and gives 60800.
int64_t ZephraUtil::systemVersionNumber(std::string_view version) {
  int64_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3 && !version.empty(); ++i) {
    const size_t dot = version.find('.');
    // Copied into a string because atoi needs a terminating null, which a view does not promise.
    const std::string part(version.substr(0, dot));
    parts[i] = std::atoi(part.c_str());
    version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
  }
  return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

std::string ZephraUtil::systemVersion() { return plat::systemStringValue("kern.osrelease").value_or(""); }

int64_t ZephraUtil::getSystemVersionAsAnInteger() {
  std::lock_guard lock(gClassLock);
  // A release that parses to 0 is indistinguishable from an empty cache, so it is simply read
  // again at the next call.
  if (gSystemVersion == 0) gSystemVersion = systemVersionNumber(systemVersion());
  return gSystemVersion;
}

void ZephraUtil::setPowerSupplyDirectory(std::string directory) {
  std::lock_guard lock(gSettingsLock);
  gPowerSupplyDirectory = std::move(directory);
}

float ZephraUtil::getBatteryLevel() {
  const auto battery = batteryDirectory();
  if (!battery) return -100.0f;
  const std::string capacity = readFirstLine(*battery / "capacity");
  // A battery without a readable capacity counts as no battery. Text that is not a number would
  // give 0 instead.
  if (capacity.empty()) return -100.0f;
  return static_cast<float>(std::atof(capacity.c_str()));
}

// A missing battery, an unreadable status file and an unlisted status word all give 0.
int64_t ZephraUtil::getBatteryState() {
  const auto battery = batteryDirectory();
  if (!battery) return 0;
  const std::string status = readFirstLine(*battery / "status");
  if (status == "Discharging" || status == "Not charging") return 1;
  if (status == "Charging") return 2;
  if (status == "Full") return 3;
  return 0;
}

uint64_t ZephraUtil::getFreeDiskspace() {
  const auto info = documentsFileSystem();
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Widening before
  // the multiplication keeps the product in 64 bits: 2,000,000 blocks of 4096 bytes are
  // 8,192,000,000 bytes. A failed query also gives 0, the same as a full disk.
  return info ? static_cast<uint64_t>(info->f_bavail) * info->f_frsize : 0;
}

uint64_t ZephraUtil::getDiskSize() {
  const auto info = documentsFileSystem();
  // f_blocks is counted in f_frsize units, not f_bsize, so this is the factor that gives bytes.
  return info ? static_cast<uint64_t>(info->f_blocks) * info->f_frsize : 0;
}

// Walks /proc/stat word by word up to "btime", whose number is the boot time in seconds since the
// Unix epoch. A missing word or an unreadable number ends in the log line and 0.
int64_t ZephraUtil::lastBootTime() {
  std::ifstream in("/proc/stat");
  std::string word;
  while (in >> word) {
    if (word == "btime") {
      int64_t seconds = 0;
      if (in >> seconds) return seconds;
      break;
    }
  }
  log(2, "Failed to get last boot time");
  return 0;
}

std::string ZephraUtil::preferredLanguage() { return plat::preferredLanguages().front(); }

std::optional<std::string> ZephraUtil::getIdentifierForVendor() {
  std::string identifier = analytics::vendorIdentifier();
  // An empty identifier becomes none, so callers need only one check for absence.
  if (identifier.empty()) return std::nullopt;
  return identifier;
}

void ZephraUtil::setMACInterfaceName(std::optional<std::string> name) {
  std::lock_guard lock(gSettingsLock);
  gMACInterface = std::move(name);
}

std::optional<std::string> ZephraUtil::MACString() {
  // The setting is checked first, so with it off no interface is read, and getMACUID gives none as
  // well.
  if (!ZephraGlobalVariableStorage::sharedInstance().macAddressEnabled()) return std::nullopt;
  std::optional<std::string> name;
  {
    std::lock_guard lock(gSettingsLock);
    name = gMACInterface;
  }
  const auto address = name ? plat::hardwareAddress(*name) : plat::firstHardwareAddress();
  if (!address) return std::nullopt;
  return plat::hardwareAddressString(*address);
}

// Hashes the address's text form, not its raw bytes, so a change in how hardwareAddressString
// formats it would change the resulting identifier.
std::optional<ZephraUtil::Data> ZephraUtil::getMACUID() {
  const auto text = MACString();
  if (!text) return std::nullopt;
  return hashData(Data(text->begin(), text->end()));
}

std::string ZephraUtil::generateCFUUID() { return plat::makeUUIDString(); }

std::string ZephraUtil::generateCFUUIDBasedUID() { return "ID" + generateCFUUID(); }

// Removes only the entry under kDataKey; the opt-out choice has its own key and survives.
void ZephraUtil::cleanupStoredIdentifierForVendor() {
  if (auto keychain = ZephraKeychainWrapper::create(kZephraKeychainIdentifier)) keychain->removeObjectForKey(kDataKey);
}

void ZephraUtil::setZephraOptOut(bool optOut) {
  std::lock_guard lock(gClassLock);
  // When the keychain cannot be opened the choice is not stored, and the caller is not told.
  if (auto keychain = ZephraKeychainWrapper::create(kZephraKeychainIdentifier)) {
    keychain->setObject(plat::Value(optOut), kOptOutKey);
  }
}

// No keychain or no stored entry both count as not opted out.
bool ZephraUtil::hasUserOptedOut() {
  std::lock_guard lock(gClassLock);
  auto keychain = ZephraKeychainWrapper::create(kZephraKeychainIdentifier);
  if (!keychain) return false;
  const auto stored = keychain->objectForKey(kOptOutKey);
  return stored && stored->boolValue();
}

// Gives the 20 raw bytes of the SHA-1 digest; hashDataToHexString turns such bytes into text.
ZephraUtil::Data ZephraUtil::hashData(const Data& data) {
  // The length is clamped to 32 bits as the report's fields are.
  const size_t length = std::min<size_t>(data.size(), UINT32_MAX);
  const auto digest = plat::sha1(std::string_view(reinterpret_cast<const char*>(data.data()), length));
  return Data(digest.begin(), digest.end());
}

// Writes two lower-case digits per byte, high half first: 0x3F becomes "3f". The caller must
// supply at least length readable bytes.
std::string ZephraUtil::hashDataToHexString(const uint8_t* bytes, size_t length) {
  static const char* const kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string ZephraUtil::md5String(std::string_view text) {
  // Hashes only up to the first null character, as a C string would end there; without one, find
  // gives npos and the whole text is used.
  return plat::md5Hex(text.substr(0, text.find('\0')), false);
}

uint32_t ZephraUtil::dataChecksum(const uint8_t* bytes, size_t length) {
  // Filled once; a second fill at the same moment writes the same values.
  static const std::array<uint32_t, 256> table = makeChecksumTable();
  // Starting from all ones and inverting at the end is part of the standard CRC-32. With no bytes
  // the two cancel to 0, and the ASCII text "123456789" gives 0xCBF43926.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

ZephraUtil::Data ZephraUtil::getFixedSalt() {
  // Three five-character pieces; fixed forever, since stored digests depend on them.
  static constexpr char16_t kFirst[] = u"qT7vKmpX";
  static constexpr char16_t kSecond[] = u"Lr3sWz9a";
  static constexpr char16_t kThird[] = u"Hd5nBy2c";
  Data salt;
  for (const char16_t* piece : {kFirst, kSecond, kThird}) {
    // Only the first five of each array's eight characters are used, so the salt is 15 bytes long.
    for (int i = 0; i < 5; ++i) salt.push_back(static_cast<uint8_t>(piece[i] & 0xFF));
  }
  return salt;
}

// Saturates instead of wrapping: 4294967296 gives 4294967295, where a plain cast would give 0.
uint32_t ZephraUtil::uint32FromNSUInteger(uint64_t value) {
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// Clamps at both ends: 3000000000 gives 2147483647, and -3000000000 gives -2147483648.
int32_t ZephraUtil::int32FromNSInteger(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

bool ZephraUtil::updateIfChangedCookieValue(const Data& value, const Data& key) {
  auto& cookies = ZephraGlobalVariableStorage::sharedInstance().persistentCookiesMap();
  if (value.empty()) {
    cookies.erase(key);
    // True even when the key was not in the map, so true does not prove that an entry was removed.
    return true;
  }
  auto it = cookies.find(key);
  if (it != cookies.end()) {
    if (it->second == value) return false;
    it->second = value;
    return true;
  }
  // Checked only after the lookup, so a full map of 1000 entries still accepts new values for keys
  // it already holds.
  if (cookies.size() >= kMaxCookies) return false;
  cookies.emplace(key, value);
  return true;
}

std::optional<std::string> ZephraUtil::getOrientationStrFromInterfaceOrientation(int64_t orientation) {
  switch (orientation) {
    case 1: return "portrait";
    case 2: return "portraitUpsideDown";
    case 3: return "landscapeRight";
    case 4: return "landscapeLeft";
    default: return std::nullopt;
  }
}

std::string ZephraUtil::encodeToPercentEscapeString(std::string_view text) { return analytics::percentEscaped(text); }

// Turns "%41" into 4 * 16 + 1 = 65, the letter A. Other characters, "+" included, pass through
// unchanged, and the result is not checked to be valid UTF-8.
std::optional<std::string> ZephraUtil::decodeFromPercentEscapeString(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: for "%4" at i = 0, index 2 equals the size, so the
    // answer is none.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex(text[i + 1]);
    const int low = hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// For "app?x=1&y" the header is "app", the parameters are "x=1&y" and the map holds x with "1" and
// y with an empty value. Keys and values stay percent-escaped as they came. Without "?" the
// parameters output is left untouched.
std::optional<std::map<std::string, std::string>> ZephraUtil::createParamKeysDictFromUrlParams(
    std::string_view url, std::string* header, std::string* parameters) {
  const size_t mark = url.find('?');
  if (mark == std::string_view::npos) {
    if (header != nullptr) *header = std::string(url);
    return std::nullopt;
  }
  if (header != nullptr) *header = std::string(url.substr(0, mark));
  const std::string_view query = url.substr(mark + 1);
  if (parameters != nullptr) *parameters = std::string(query);
  std::map<std::string, std::string> pairs;
  size_t start = 0;
  // The comparison includes the size itself, so an empty last part is processed too: "a=1&" also
  // yields an empty key. After the last part, start is size + 1 and the loop ends.
  while (start <= query.size()) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string_view part = query.substr(start, end - start);
    const size_t equals = part.find('=');
    // Splits at the first "=" only, so "k=a=b" gives k the value "a=b". For a repeated key the
    // last value wins.
    pairs[std::string(part.substr(0, equals))] =
        equals == std::string_view::npos ? std::string() : std::string(part.substr(equals + 1));
    start = end + 1;
  }
  return pairs;
}

// Tell a match from a miss by the length, not the offset: a match at the very start gives offset 0
// with the needle's size, a miss gives 0 for both.
std::pair<size_t, size_t> ZephraUtil::zephraRangeOfData(const Data& needle, const Data& haystack) {
  if (needle.empty() || needle.size() > haystack.size()) return {0, 0};
  const auto found = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  if (found == haystack.end()) return {0, 0};
  return {static_cast<size_t>(found - haystack.begin()), needle.size()};
}

// Returns a copy, so callers can go through it without holding the lock.
std::map<std::string, int64_t> ZephraUtil::allCounters() {
  std::lock_guard lock(gClassLock);
  return gCounters;
}

void ZephraUtil::incrementCounter(std::string_view name) {
  if (gLogLevel < 2) return;
  std::lock_guard lock(gClassLock);
  ++gCounters[std::string(name)];
}

// A name not seen before starts at 0 and becomes -1. Counts can also go negative when the log
// level was raised between an increment and its decrement, because the increment was then skipped.
void ZephraUtil::decrementCounter(std::string_view name) {
  if (gLogLevel < 2) return;
  std::lock_guard lock(gClassLock);
  --gCounters[std::string(name)];
}

// Keeps a separate counter per place and leaves the plain name's counter alone: "open" at "sender"
// counts under "open_location_sender".
void ZephraUtil::incrementCounter(std::string_view name, std::string_view location) {
  incrementCounter(std::string(name) + "_location_" + std::string(location));
}

void ZephraUtil::decrementCounter(std::string_view name, std::string_view location) {
  decrementCounter(std::string(name) + "_location_" + std::string(location));
}

void ZephraUtil::printCounters() {
  log(2, "=========== Printing All Counters [name, value] ===========");
  for (const auto& [name, value] : allCounters()) {
    char line[160];
    // Names are padded to 100 characters, and a typical line takes 110 of the 160 bytes. snprintf
    // cuts a much longer name short instead of running past the buffer.
    std::snprintf(line, sizeof line, "[%-100s=> %5lld]", name.c_str(), static_cast<long long>(value));
    log(2, line);
  }
  log(2, "===========================================================");
}

#include "services/KOVApplicationFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <system_error>

#include "networking/NKDownloadRequestOperation.h"
#include "networking/NKJSONResponseSerializer.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Files.h"
#include "foundation/KeyedArchive.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "net/URLError.h"
#include "services/KOVConfigFileManager.h"
#include "services/KOVFileAttributes.h"
#include "services/KOVFileUpdate.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kItemClass = "KOVApplicationFileItem";
constexpr const char* kTableClass = "KOVApplicationFileTable";
constexpr const char* kStateRoot = "root";

class ItemCoder final : public plat::KeyedArchiver::Encodable {
 public:
  explicit ItemCoder(const KOVApplicationFileItem& item) : item_(item) {}
  std::vector<std::string> archiveClassChain() const override { return {kItemClass}; }
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override {
    encoder.encodeValue("name", item_.fileName);
    encoder.encodeValue("url", item_.fileUrl);
    encoder.encodeValue("crc", item_.crc);
    encoder.encodeValue("version", int64_t{static_cast<int32_t>(item_.version)});
  }

 private:
  const KOVApplicationFileItem& item_;
};

// The state table: every file item under its name, besides "version" and
// "done".
class TableCoder final : public plat::KeyedArchiver::Encodable {
 public:
  TableCoder(const std::map<std::string, KOVApplicationFileItem>& items, std::optional<int64_t> version, bool done)
      : items_(items), version_(version), done_(done) {}
  std::vector<std::string> archiveClassChain() const override { return {kTableClass}; }
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override {
    for (const auto& [name, item] : items_) encoder.encodeObject(name, ItemCoder(item));
    if (version_) encoder.encodeValue("version", *version_);
    encoder.encodeValue("done", done_);
  }

 private:
  const std::map<std::string, KOVApplicationFileItem>& items_;
  std::optional<int64_t> version_;
  bool done_;
};

// The CRC-32 of a file, read in pieces rather than whole into memory;
// nothing when it cannot be read.
// A file's CRC-32 and the version of the file it was read from, so that
// what is renamed into place can be known to be what was checked.
struct FileCrc {
  uint32_t crc;
  plat::FileVersion version;
};

std::optional<FileCrc> fileCrc32(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  uLong crc = crc32(0L, Z_NULL, 0);
  char buffer[64 * 1024];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(got));
  }
  FileCrc result{static_cast<uint32_t>(crc), plat::fileVersion(fd)};
  ::close(fd);
  return result;
}

// The version record, for file systems without user attributes:
// <base directory>/<name>.versions (config.versions beside config.config),
// an XML property list replaced atomically. Each delivered file whose
// attribute was refused has an entry under its name:
//   {"version": <integer>, "size": <bytes>, "modified": <ns since 1970>}
// The size and modification time are those of the stored copy when the
// entry was written; the entry counts only while they still match, so a
// copy removed or replaced behind the manager's back is fetched again.
constexpr const char* kVersionRecordExtension = ".versions";

struct FileStamp {
  int64_t size = 0;
  int64_t modified = 0;
};

std::optional<FileStamp> fileStamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileStamp{static_cast<int64_t>(info.st_size),
                   static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// The size of a regular file (not through a link); nothing for anything else.
std::optional<int64_t> regularFileSize(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<int64_t>(info.st_size);
}

// A missing or damaged record reads as empty: at worst files are fetched again.
plat::Value readVersionRecord(const std::string& path) {
  std::string reason;
  plat::Value record = plat::readPropertyList(path, &reason);
  return record.isDictionary() ? record : plat::Value(plat::Value::Dictionary{});
}

void writeState(const std::string& path, const std::map<std::string, KOVApplicationFileItem>& items,
                std::optional<int64_t> version, bool done) {
  plat::KeyedArchiver archiver;
  archiver.encodeObject(kStateRoot, TableCoder(items, version, done));
  // A failed save only repeats work next time.
  plat::writeFileAtomically(path, archiver.finishEncoding(), plat::WriteDurability::Unsynced, 0666);
}

// The version of the stored copy: its attribute, else its entry in the
// record while the copy is as the entry saw it; 0 without either.
int64_t storedVersion(const std::string& folder, const std::string& name, const plat::Value& record) {
  const std::string path = folder + "/" + name;
  if (auto text = KOVFileAttributes::valueForAttribute("version", path))
    return std::strtoll(text->c_str(), nullptr, 10);
  const plat::Value& entry = record[name];
  const std::optional<FileStamp> stamp = fileStamp(path);
  if (!entry.isDictionary() || !stamp) return 0;
  if (entry["size"].integerValue(-1) != stamp->size || entry["modified"].integerValue(-1) != stamp->modified) return 0;
  return entry["version"].integerValue();
}

// The part of a download is named after its target's ".tmp" path.
std::string partName(const std::string& folder, const std::string& fileName) {
  return fs::path(NKDownloadRequestOperation::tempPathFor(folder + "/" + fileName + ".tmp")).filename().string();
}

// The part a file of the parts folder belongs to: the part itself, or a
// record beside it ("<part>.<kind>").
std::string partOwning(const std::string& fileName) { return fileName.substr(0, fileName.find('.')); }

// A part whose file is not due now would only hold its bytes for ever (the
// queue is all that may resume): it goes, with the records beside it.
void removeStrayParts(const std::string& folder, const std::vector<KOVApplicationFileItem>& due) {
  std::error_code error;
  const std::string parts = NKDownloadRequestOperation::cacheFolder();
  if (parts.empty() || fs::is_empty(parts, error)) return;
  std::set<std::string> kept;
  for (const KOVApplicationFileItem& item : due) kept.insert(partName(folder, item.fileName));
  std::vector<fs::path> stray;
  for (fs::directory_iterator it(parts, error), end; !error && it != end; it.increment(error)) {
    if (kept.count(partOwning(it->path().filename().string())) == 0) stray.push_back(it->path());
  }
  for (const fs::path& path : stray) fs::remove(path, error);
}

// Runs the block on the main thread while the manager that `alive` names
// is there.
void onMain(const std::weak_ptr<int>& alive, std::function<void()> block) {
  plat::DispatchQueue::main().async([alive, block = std::move(block)] {
    if (alive.lock()) block();
  });
}

// Characters a URL cannot carry as they are, percent-escaped as UTF-8 bytes.
std::string percentEscaped(const std::string& text) {
  static const std::string kept = "!#$&'()*+,-./:;=?@[]_~";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (kept.find(static_cast<char>(c)) != std::string::npos) {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

KOVApplicationFileManager* KOVApplicationFileManager::managerNamed(const std::string& name) {
  static auto* registry = [] {
    auto* managers = new std::map<std::string, std::unique_ptr<KOVApplicationFileManager>>;  // lives until exit
    auto config = std::make_unique<KOVConfigFileManager>();
    config->setUp();
    (*managers)[config->name()] = std::move(config);
    return managers;
  }();
  auto found = registry->find(name);
  return found == registry->end() ? nullptr : found->second.get();
}

void KOVApplicationFileManager::setUp() {
  saveQueue_ = plat::DispatchQueue::create("zelvo.config", plat::DispatchQueue::Kind::Serial);
  const std::string full = name();
  const fs::path path(full);
  std::string base = path.stem().string();
  std::string extension = path.extension().string();
  extension = extension.empty() ? "config" : extension.substr(1);
  if (path.extension().empty()) base = full;
  fileDirectory_ = baseDirectory() + base;
  configFile_ = baseDirectory() + base + "." + extension;
  versionsFile_ = baseDirectory() + base + kVersionRecordExtension;
  std::error_code error;
  fs::create_directories(fileDirectory_, error);
  if (!fs::exists(configFile_, error)) {
    const std::string shipped = plat::Bundle::mainBundle().pathForResource(full, "");
    if (!shipped.empty()) fs::copy_file(shipped, configFile_, error);
  }
  // The state is read on the queue: its table may be large.
  auto loaded = std::make_shared<std::promise<std::shared_ptr<SavedState>>>();
  loading_ = loaded->get_future();
  saveQueue_->async([loaded, path = configFile_] { loaded->set_value(std::make_shared<SavedState>(readState(path))); });
}

// Empty when the file is missing or unreadable. The archive of the largest
// list is far under the property-list reader's cap: a longer file is
// refused from its size, unread.
KOVApplicationFileManager::SavedState KOVApplicationFileManager::readState(const std::string& path) {
  SavedState state;
  std::string reason;
  const std::optional<std::string> bytes = plat::readRegularFile(path, plat::kMaxPropertyListBytes, &reason);
  if (!bytes) {
    std::error_code error;
    if (fs::exists(path, error)) plat::systemLog("Configuration files: " + path + " is not read: " + reason);
    return state;
  }
  auto archive = plat::KeyedUnarchiver::create(*bytes, plat::KeyedUnarchiver::Mode::Objects);
  if (!archive) return state;
  auto root = archive->topLevel().decodeItem(kStateRoot);
  if (!root || !std::holds_alternative<plat::KeyedUnarchiver::ObjectDecoder>(*root)) return state;
  const auto& table = std::get<plat::KeyedUnarchiver::ObjectDecoder>(*root);
  for (const std::string& key : table.keys()) {
    auto entry = table.decodeItem(key);
    if (!entry) continue;
    if (key == "version") {
      if (auto* v = std::get_if<plat::Value>(&*entry)) state.version = v->integerValue();
    } else if (key == "done") {
      if (auto* v = std::get_if<plat::Value>(&*entry)) state.done = v->boolValue();
    } else if (auto* object = std::get_if<plat::KeyedUnarchiver::ObjectDecoder>(&*entry)) {
      KOVApplicationFileItem item;
      item.fileName = object->decodeValue("name").value_or(plat::Value()).stringValue();
      if (item.fileName != key || !KOVApplicationFileItem::isUsableFileName(key)) continue;
      item.fileUrl = object->decodeValue("url").value_or(plat::Value()).stringValue();
      item.crc = object->decodeValue("crc").value_or(plat::Value()).integerValue();
      item.version = object->decodeValue("version").value_or(plat::Value()).integerValue();
      state.items[key] = std::move(item);
    }
  }
  return state;
}

void KOVApplicationFileManager::takeLoadedState() const {
  if (!loading_.valid()) return;
  const std::shared_ptr<SavedState> state = loading_.get();
  items_ = std::make_shared<const Table>(std::move(state->items));
  listVersion_ = state->version;
  done_ = state->done;
}

void KOVApplicationFileManager::save(std::function<void()> saved) {
  done_ = finished_;
  // Saves run in order on the queue; each takes the table as it stands now.
  saveQueue_->async([items = items_, version = listVersion_, done = finished_, path = configFile_,
                     alive = std::weak_ptr<int>(alive_), saved = std::move(saved)] {
    writeState(path, *items, version, done);
    if (saved) onMain(alive, saved);
  });
}

bool KOVApplicationFileManager::isUpdating() const {
  std::lock_guard guard(updatingLock_);
  return updating_;
}

int64_t KOVApplicationFileManager::version() const {
  takeLoadedState();
  return listVersion_.value_or(0);
}

const std::map<std::string, KOVApplicationFileItem>& KOVApplicationFileManager::items() const {
  takeLoadedState();
  return *items_;
}

std::optional<bool> KOVApplicationFileManager::done() const {
  takeLoadedState();
  return done_;
}

std::optional<std::string> KOVApplicationFileManager::dataWithFileNamed(const std::string& name) const {
  std::string path = fileDirectory_ + "/" + name;
  std::error_code error;
  if (!KOVApplicationFileItem::isUsableFileName(name) || !fs::is_regular_file(path, error)) {
    path = plat::Bundle::mainBundle().pathForResource(name, "");
    if (path.empty()) return std::nullopt;
  }
  return plat::readRegularFile(path, kLargestFile);
}

void KOVApplicationFileManager::update() {
  {
    std::lock_guard guard(updatingLock_);
    if (updating_) return;
    // One update per home at a time, from the list to the last rename:
    // while another program's runs, this one skips it.
    updateLock_ = plat::FileLock::within(fileDirectory_ + ".lock", std::chrono::milliseconds(0));
    if (!updateLock_) return;
    updating_ = true;
  }
  if (!loading_.valid() || loading_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    requestList();
    return;
  }
  // The request names the stored list's version: it waits for the state,
  // which the queue reads before anything it is given later.
  saveQueue_->async([this, alive = std::weak_ptr<int>(alive_)] { onMain(alive, [this] { requestList(); }); });
}

void KOVApplicationFileManager::requestList() {
  takeLoadedState();
  auto op = std::make_shared<NKHTTPRequestOperation>(plat::URLRequest(percentEscaped(requestUrl())));
  op->setResponseSerializer(NKJSONResponseSerializer::serializer());
  op->setMaximumResponseLength(kLargestFileList);
  // The reply is taken on the queue: the table it makes, its save and the
  // file check read and write files in proportion to the list.
  op->setCompletionQueue(saveQueue_);
  const std::weak_ptr<int> alive = alive_;
  op->setCompletionBlockWithSuccess(
      [alive, this, items = items_, done = done_, finished = finished_, folder = fileDirectory_, path = configFile_,
       versions = versionsFile_](NKHTTPRequestOperation&, const NKResponseObject& response) {
        const plat::Value& reply = response.value();
        auto start = std::make_shared<RunStart>();
        if (reply.isDictionary() && reply.size() > 0 && reply["status"].integerValue() == 1) {
          Table table;
          for (const plat::Value& entry : reply["files"].arrayValue()) {
            // Names that would leave the folder or overwrite the state's
            // own entries are not taken.
            if (auto item = KOVApplicationFileItem::fromJson(entry)) table[item->fileName] = std::move(*item);
          }
          start->table = std::make_shared<const Table>(std::move(table));
          start->version = reply["version"].integerValue();
          writeState(path, *start->table, start->version, finished);
          start->due = dueFiles(*start->table, folder, versions);
        } else if (done != true) {
          start->due = dueFiles(*items, folder, versions);  // files that failed last time are tried again
        } else {
          start->check = false;
        }
        if (start->check) {
          removeStrayParts(folder, start->due);
          start->usage = measureFolder(folder);
        }
        onMain(alive, [this, start, finished] { listChecked(std::move(*start), finished); });
      },
      // The next update asks again.
      [alive, this](NKHTTPRequestOperation&, const plat::Error&) { onMain(alive, [this] { endRun(); }); });
  op->start();
}

void KOVApplicationFileManager::endRun() {
  std::lock_guard guard(updatingLock_);
  updating_ = false;
  updateLock_.reset();
}

void KOVApplicationFileManager::listChecked(RunStart start, bool savedDone) {
  if (!start.check) {
    endRun();
    return;
  }
  if (start.table) {
    items_ = std::move(start.table);
    listVersion_ = start.version;
    done_ = savedDone;
  }
  queue_ = std::move(start.due);
  usage_ = start.usage;
  finished_ = true;
  overBudget_ = 0;
  budgetSpent_ = false;
  updateFile();
}

void KOVApplicationFileManager::recordVersion(const std::string& name, int32_t version, bool inAttribute) {
  plat::Value record = readVersionRecord(versionsFile_);
  plat::Value::Dictionary& entries = record.mutableDictionary();
  if (inAttribute) {
    // The attribute speaks for the file now; a stale entry would only
    // mislead if the attribute were lost later.
    if (entries.erase(name) == 0) return;
  } else {
    const std::optional<FileStamp> stamp = fileStamp(fileDirectory_ + "/" + name);
    if (!stamp) return;
    entries[name] =
        plat::Value::Dictionary{{"version", int64_t{version}}, {"size", stamp->size}, {"modified", stamp->modified}};
  }
  // A failed write leaves the file without a known version: it is fetched
  // again next run, which costs a download and loses nothing.
  std::string reason;
  plat::writePropertyList(versionsFile_, record, &reason, plat::WriteDurability::Unsynced);
}

std::vector<KOVApplicationFileItem> KOVApplicationFileManager::dueFiles(const Table& items, const std::string& folder,
                                                                       const std::string& versionsFile) {
  const plat::Value record = readVersionRecord(versionsFile);
  std::vector<KOVApplicationFileItem> due;
  for (const auto& [name, item] : items) {
    if (storedVersion(folder, name, record) < item.version) due.push_back(item);
  }
  return due;
}

KOVApplicationFileManager::Usage KOVApplicationFileManager::measureFolder(const std::string& folder) {
  Usage usage;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (const auto size = regularFileSize(it->path())) {
      ++usage.files;
      usage.bytes += *size;
    }
  }
  error.clear();
  const std::string parts = NKDownloadRequestOperation::cacheFolder();
  if (parts.empty()) return usage;
  for (fs::directory_iterator it(parts, error), end; !error && it != end; it.increment(error)) {
    if (const auto size = regularFileSize(it->path())) usage.bytes += *size;
  }
  return usage;
}

// What one item takes: its stored copy and a verified copy not yet in
// place (files of the folder), and the part of its download with the
// records beside it (bytes only: the part is no file of the folder).
KOVApplicationFileManager::Usage KOVApplicationFileManager::footprintOf(const KOVApplicationFileItem& item) const {
  Usage usage;
  const std::string target = fileDirectory_ + "/" + item.fileName;
  for (const std::string& path : {target, target + ".tmp"}) {
    if (const auto size = regularFileSize(path)) {
      ++usage.files;
      usage.bytes += *size;
    }
  }
  const std::string part = NKDownloadRequestOperation::tempPathFor(target + ".tmp");
  if (part.empty()) return usage;
  const std::string partName = fs::path(part).filename().string();
  std::error_code error;
  for (fs::directory_iterator it(fs::path(part).parent_path(), error), end; !error && it != end; it.increment(error)) {
    if (partOwning(it->path().filename().string()) != partName) continue;
    if (const auto size = regularFileSize(it->path())) usage.bytes += *size;
  }
  return usage;
}

// The ceiling of the item's download: what the budget leaves once the
// rest of the folder is counted, its own stored copy included (it stays
// until the new one is verified), its part not (the part grows into the
// new file). Nothing when there is no room: a new file past the count, or
// no byte left, or a download of this run that outgrew the room.
std::optional<uint64_t> KOVApplicationFileManager::roomFor(const KOVApplicationFileItem& item,
                                                           const Usage& footprint) const {
  if (budgetSpent_) return std::nullopt;
  const std::string target = fileDirectory_ + "/" + item.fileName;
  const std::optional<int64_t> stored = regularFileSize(target);
  if (!stored && usage_.files + 1 > static_cast<int64_t>(kMaxStoredFiles)) return std::nullopt;
  const int64_t part = footprint.bytes - stored.value_or(0) - regularFileSize(target + ".tmp").value_or(0);
  const int64_t held = usage_.bytes - part;
  if (held >= static_cast<int64_t>(kMaxStoredBytes)) return std::nullopt;
  return std::min<uint64_t>(kLargestFile, kMaxStoredBytes - static_cast<uint64_t>(held));
}

void KOVApplicationFileManager::updateFile(std::function<void()> then) {
  // Worked from the end of the queue.
  while (!queue_.empty()) {
    const KOVApplicationFileItem item = queue_.back();
    queue_.pop_back();
    const Usage before = footprintOf(item);
    const std::optional<uint64_t> ceiling = roomFor(item, before);
    if (!ceiling) {
      ++overBudget_;
      continue;
    }
    plat::URLRequest request(item.fileUrl);
    auto op = NKDownloadRequestOperation::create(std::move(request), fileDirectory_ + "/" + item.fileName + ".tmp",
                                                 true, *ceiling);
    if (!op) {
      finished_ = false;
      continue;
    }
    op->setShouldOverwrite(true);
    const bool budgetCeiling = *ceiling < kLargestFile;
    op->setCompletionBlockWithSuccess(
        [this, item, before](NKHTTPRequestOperation&, const NKResponseObject& path) {
          fileArrived(item, path.value().stringValue(), before);
        },
        [this, item, before, budgetCeiling](NKHTTPRequestOperation&, const plat::Error& error) {
          // Longer than the room the budget left: over budget, not failed.
          if (budgetCeiling && error.code() == plat::kURLErrorDataLengthExceedsMaximum) {
            ++overBudget_;
            budgetSpent_ = true;
          } else {
            finished_ = false;
          }
          downloadEnded(item, before);
          updateFile();
        });
    op->start();
    if (then) then();
    return;
  }
  finishRun(std::move(then));
}

void KOVApplicationFileManager::downloadEnded(const KOVApplicationFileItem& item, const Usage& before) {
  const Usage after = footprintOf(item);
  usage_.files += after.files - before.files;
  usage_.bytes += after.bytes - before.bytes;
}

void KOVApplicationFileManager::finishRun(std::function<void()> then) {
  if (overBudget_ > 0) {
    plat::systemLogf("Configuration files: %llu listed files not fetched: %s holds at most %llu files and %s",
                     static_cast<unsigned long long>(overBudget_), fileDirectory_.c_str(),
                     static_cast<unsigned long long>(kMaxStoredFiles), plat::byteLimitText(kMaxStoredBytes).c_str());
  }
  save([this, then = std::move(then)] {
    endRun();
    if (then) then();
  });
}

void KOVApplicationFileManager::fileArrived(const KOVApplicationFileItem& item, const std::string& tempFile,
                                            const Usage& before) {
  std::error_code error;
  const std::optional<FileCrc> crc = fileCrc32(tempFile);
  const std::string target = fileDirectory_ + "/" + item.fileName;
  bool stored = crc && static_cast<int64_t>(crc->crc) == item.crc;
  if (stored) {
    // The version goes on the verified file before it takes the old copy's
    // place, so the stored file and its version change together. Without
    // user attributes it goes to the record once the file is in place: a
    // stop in between costs a download, never a file kept at a version it
    // does not have.
    const auto version = static_cast<int32_t>(item.version);
    const bool inAttribute = KOVFileAttributes::setValue(std::to_string(version), "version", tempFile);
    // Only the very file whose bytes were checked takes the old copy's
    // place: one written or replaced since is not.
    stored = plat::fileVersion(tempFile) == crc->version;
    if (stored) {
      fs::rename(tempFile, target, error);
      stored = !error;
    }
    if (stored) recordVersion(item.fileName, version, inAttribute);
  }
  if (!stored) {
    // A mismatch or a file that could not take its place: the old copy
    // keeps its old version, and the next run fetches this one again.
    fs::remove(tempFile, error);
    finished_ = false;
    downloadEnded(item, before);
    updateFile();
    return;
  }
  downloadEnded(item, before);
  // Posted once the next download has started, or once the run has ended
  // and its state is saved.
  updateFile([this, fileName = item.fileName] {
    plat::Notification notice;
    notice.name = KOVApplicationFileDidUpdateNotification;
    notice.object = this;
    notice.userInfo = plat::Value::Dictionary{{"ManagerName", name()}, {KOVApplicationFileNameKey, fileName}};
    plat::NotificationCenter::defaultCenter().post(notice);
  });
}

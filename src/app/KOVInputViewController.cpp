/*
 * Shows three dependent table sections: devices, the current input's data sources, and its
 * channels. New rows flow downwards: choosing a device refills sources and channels, and choosing
 * a source refills the channels. A tap hands the choice to the audio session, or for a channel to
 * the audio controller, and the table is then reloaded. The page keeps no selection of its own;
 * the check marks are worked out from the session and the controller whenever a cell is built.
 */
#include "app/KOVInputViewController.h"

#include <algorithm>
#include <optional>

#include "app/KOVAudioSessionUtils.h"
#include "app/StringWrapper.h"
#include "app/settings/KOVSettingsLook.h"
#include "audio/AudioSession.h"
#include "audio_engine/AGAudioController.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "ui/UINavigationController.h"

namespace {

constexpr int64_t kDevices = KOVInputViewController::kDevicesSection;
constexpr int64_t kSources = KOVInputViewController::kSourcesSection;
constexpr int64_t kChannels = KOVInputViewController::kChannelsSection;

// Rows are boxed by exact type, which the casts in the cell builder and rowSelected rely on: ports
// or data sources for devices, data sources for sources, strings for channels.
std::vector<std::any> portRows(const std::vector<plat::AudioSessionPort>& ports) {
  return std::vector<std::any>(ports.begin(), ports.end());
}

std::vector<std::any> sourceRows(const std::vector<plat::AudioSessionDataSource>& sources) {
  return std::vector<std::any>(sources.begin(), sources.end());
}

void check(plat::UITableViewCell& cell, bool on) {
  cell.setAccessoryType(on ? plat::TableViewCellAccessory::Checkmark : plat::TableViewCellAccessory::None);
}

}  // namespace

KOVInputViewController::KOVInputViewController(bool isOutput, AGAudioController* controller)
    : KOVSelectionPage("KOVInputViewController", "", std::string(isOutput ? "Output" : "Input") + " Channels"),
      isOutput_(isOutput),
      controller_(controller) {}

// The observer's block holds this page's bare pointer, so it has to go before the page does.
KOVInputViewController::~KOVInputViewController() { plat::NotificationCenter::defaultCenter().removeObserver(this); }

namespace {
AGAudioController* defaultController = nullptr;  // main thread only
}  // namespace

void KOVInputViewController::setDefaultController(AGAudioController* controller) { defaultController = controller; }

// Looked up at each use, so a default set after the page was made still counts; the answer is null
// when neither exists.
AGAudioController* KOVInputViewController::controller() const {
  return controller_ ? controller_ : defaultController;
}

std::vector<std::any> KOVInputViewController::deviceRows() const {
  plat::AudioSession& session = plat::AudioSession::shared();
  return isOutput_ ? sourceRows(session.outputDataSources()) : portRows(session.availableInputs());
}

void KOVInputViewController::viewDidLoad() {
  KOVSelectionPage::viewDidLoad();
  const std::string unknown = plat::Bundle::mainBundle().localizedStringForKey("Unknown Device", "", "");
  auto devices = std::make_shared<std::vector<std::any>>(deviceRows());
  auto cellFor = [this, unknown](plat::UITableView& table, const std::any& item, const plat::IndexPath& path) {
    auto cell = KOVSettingsLook::subtitleCell(table, "Cell");
    cell->textLabel().setFont(KOVSettingsLook::font(17));
    cell->setAccessoryType(plat::TableViewCellAccessory::None);
    const std::optional<plat::AudioSessionPort> current = KOVAudioSessionUtils::getCurrentPort();
    if (path.section == kDevices) {
      if (const auto* port = std::any_cast<plat::AudioSessionPort>(&item)) {
        cell->textLabel().setText(port->name);
        // With no current input, the mark goes to a port bearing the localized "Unknown Device"
        // name, if one is listed.
        check(*cell, current ? current->name == port->name : port->name == unknown);
      } else if (const auto* output = std::any_cast<plat::AudioSessionDataSource>(&item)) {
        // The output page's rows are output data sources, named as such.
        cell->textLabel().setText(output->name);
        check(*cell, plat::AudioSession::shared().outputDataSource() == *output);
      }
    } else if (path.section == kSources) {
      const auto* source = std::any_cast<plat::AudioSessionDataSource>(&item);
      cell->textLabel().setText(source ? source->name : std::string());
      // When the port names no selected source, the first row stands as the choice.
      const bool selected = current && !current->selectedDataSource.empty();
      check(*cell, selected ? source && source->name == current->selectedDataSource : path.row == 0);
    } else if (path.section == kChannels) {
      const auto* name = std::any_cast<std::string>(&item);
      cell->textLabel().setText(name ? StringWrapper::trim(*name) : std::string());
      const AGAudioController* audio = controller();
      const std::vector<int> selection = audio ? audio->inputChannelSelection() : std::vector<int>{};
      // Only the first selected channel is marked: a selection starting with 1 marks the second
      // row. An empty selection, or no controller, marks the first row.
      check(*cell, selection.empty() ? path.row == 0 : selection.front() == path.row);
    }
    return cell;
  };
  // The source and channel sections start empty; their rows come with the
  // chosen device.
  useDataSource(std::make_shared<KOVDataSource>(
      KOVDataSource::getSections({prefix() + " Devices", "Audio Source", prefix() + " Channels"}, {devices}), cellFor));
  // Needs the data source just installed, because setRows reaches the sections through it.
  setAudioSource();
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification&) { audioInputChanged(); }, kEvAudioInputChanged);
}

void KOVInputViewController::setRows(int64_t section, std::vector<std::any> rows) {
  if (KOVDataSourceSectionItem* item = dataSource()->sectionItemAtSection(section)) {
    item->setItems(std::make_shared<std::vector<std::any>>(std::move(rows)));
  }
}

void KOVInputViewController::audioInputChanged() {
  // The output page keeps listing outputs: a new input device changes no
  // output data source row into a port.
  setRows(kDevices, deviceRows());
  setAudioSource();
  table().reloadData();
}

// Without a current input the section is emptied, so no sources of a vanished device linger.
void KOVInputViewController::setAudioSource() {
  const std::optional<plat::AudioSessionPort> current = KOVAudioSessionUtils::getCurrentPort();
  setRows(kSources, current ? sourceRows(current->dataSources) : std::vector<std::any>{});
  setInputChannel();
}

// Parts of the data source's name win over the port's own channel names, which serve when no such
// parts are available.
void KOVInputViewController::setInputChannel() {
  std::vector<std::string> names = KOVAudioSessionUtils::dataSourceChannelNames();
  if (names.empty()) names = getCurrentChannels();
  setRows(kChannels, std::vector<std::any>(names.begin(), names.end()));
}

std::vector<std::string> KOVInputViewController::getCurrentChannels() {
  std::vector<std::string> names;
  const std::optional<plat::AudioSessionPort> current = KOVAudioSessionUtils::getCurrentPort();
  if (!current) return names;
  for (UInt32 i = 0; i < current->channels; ++i) {
    const int number = int(i) + 1;
    const std::string name = i < current->channelNames.size() ? current->channelNames[i] : std::string();
    // Numbers count from 1: a first channel named "Mic" reads "Mic Channel 1", and an unnamed or
    // unlisted second one reads "Channel 2".
    names.push_back((name.empty() ? std::string() : name + " ") + "Channel " + std::to_string(number));
  }
  return names;
}

void KOVInputViewController::rowSelected(const plat::IndexPath& path) {
  plat::AudioSession& session = plat::AudioSession::shared();
  const std::any* item = dataSource()->itemAtIndexPath(path);
  const std::optional<plat::AudioSessionPort> current = KOVAudioSessionUtils::getCurrentPort();
  if (item && path.section == kDevices) {
    if (const auto* port = std::any_cast<plat::AudioSessionPort>(item)) {
      session.setPreferredInput(*port);  // a refusal shows as the state the session keeps
    } else if (const auto* output = std::any_cast<plat::AudioSessionDataSource>(item)) {
      session.setOutputDataSource(*output);
    }
    // Reads the current port again, as the copy taken above may predate the switch.
    setAudioSource();
  } else if (item && path.section == kSources && current) {
    if (const auto* source = std::any_cast<plat::AudioSessionDataSource>(item)) {
      session.setPreferredDataSource(*current, *source);
    }
    setInputChannel();
  } else if (item && path.section == kChannels && current) {
    // The row is the zero-based channel index, and it replaces the whole selection: the third row
    // gives {2}.
    if (AGAudioController* audio = controller()) audio->setInputChannelSelection({int(path.row)});
  }
  // Reloaded whatever was accepted, so the marks show what the session and the controller now
  // report.
  table().reloadData();
}

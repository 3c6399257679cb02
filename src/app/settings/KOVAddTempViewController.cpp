/*
 * Edits one temperament through a grouped table: section 0 holds the name field and section 1 the
 * twelve offsets. Cells are filled from temp_, and the field delegate writes accepted edits back
 * to it, so a row that scrolls away and is made again shows the current edit. viewDidLoad fills
 * temp_ from a stored record and keeps the untouched copy in original_ for the save. Keyboard
 * notices and the start of editing both lead to fitAboveKeyboard, and shrunk_ tells the page's
 * layout to leave the height set there alone.
 */
#include "app/settings/KOVAddTempViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/StringWrapper.h"
#include "app/settings/KOVSettingsLook.h"
#include "app/settings/KOVTempTableViewCell.h"
#include "graphics/Text.h"
#include "services/ui/BABlockAlertView.h"
#include "services/util/KOVRegex.h"
#include "ui/Keyboard.h"
#include "ui/UINavigationController.h"
#include "ui/UIScreen.h"

namespace {

// Entry r labels row r of the offset section, and that row's offset is number r + 1 in the record,
// so this order is also the order of storage: A is entry 9, shown as "10 (A)" and kept as cent 10.
constexpr const char* kNoteLabels[] = {"C", "C♯", "D", "E♭", "E", "F", "F♯", "G", "A♭", "A", "B♭", "B"};
// The limit itself is allowed: 100 and -100 pass, 100.5 is clamped to 100.
constexpr float kCentLimit = 100;

// Rounds to one decimal for display, so 13.69 reads "13.7".
std::string formatCent(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// The cell holding a view, found up its superviews.
KOVTempTableViewCell* cellOf(plat::UIView& view) {
  // The walk starts at the view itself. A view outside such a cell runs out of superviews and
  // gives null, which callers must handle.
  for (plat::UIView* v = &view; v; v = v->superview()) {
    if (auto* cell = dynamic_cast<KOVTempTableViewCell*>(v)) return cell;
  }
  return nullptr;
}

}  // namespace

// temp_ exists from here on, blank until viewDidLoad fills it, so temp() can be used before the
// page loads. The keyboard observers are in place just as early, which is why their handlers check
// for a loaded view first.
KOVAddTempViewController::KOVAddTempViewController(int64_t index)
    : KOVZELLogViewController("KOVAddTempViewController"),
      selectedIndex_(index),
      temp_(std::make_unique<KOVTemperament>()) {
  setPageName("TempAddPage");
  registerForKeyboardNotifications();
}

// The observer blocks capture a bare this, so both must be removed before the object goes.
KOVAddTempViewController::~KOVAddTempViewController() {
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  center.removeObserver(shown_);
  center.removeObserver(hidden_);
}

void KOVAddTempViewController::registerForKeyboardNotifications() {
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  shown_ = center.addObserverForName(plat::kKeyboardDidShowNotification, nullptr,
                                     [this](const plat::Notification& n) { keyboardWasShown(n); });
  hidden_ = center.addObserverForName(plat::kKeyboardDidHideNotification, nullptr,
                                      [this](const plat::Notification& n) { keyboardWasHidden(n); });
}

void KOVAddTempViewController::loadView() {
  tempTable_ = std::make_shared<plat::UITableView>(plat::CGRect{}, plat::TableViewStyle::Grouped);
  // The layout: the table fills the page, except its height while it is
  // shrunk above the keyboard; the height it comes back to follows the page.
  setView(KOVSettingsLook::makePageView([this](const plat::CGRect& b) {
    const double h = shrunk_ ? tempTable_->frame().height() : b.height();
    tempTable_->setFrame({0, 0, b.width(), h});
    if (!shrunk_) tableHeight_ = float(b.height());
  }));
  // Sized as the page stands under the navigation bar.
  const plat::CGRect screen = plat::UIScreen::mainScreen().bounds();
  view()->setFrame({0, 0, screen.width(), screen.height() - plat::UINavigationController::kBarHeight});
  view()->addSubview(tempTable_);
  // Laid out at once, so that the table already has its height when viewDidLoad reads it.
  view()->layoutIfNeeded();
}

void KOVAddTempViewController::viewDidLoad() {
  KOVZELLogViewController::viewDidLoad();
  auto nameRows = std::make_shared<std::vector<std::any>>(std::vector<std::any>{std::string("Name")});
  auto centRows = std::make_shared<std::vector<std::any>>();
  // Wrapped as std::string because the any_cast below asks for exactly that type and would throw
  // on a const char*.
  for (const char* label : kNoteLabels) centRows->push_back(std::string(label));
  KOVDataSource::Sections sections =
      KOVDataSource::getSections({"Temperament Name", "Cent Offset"}, {nameRows, centRows});

  // A negative index skips this block: original_ stays an empty value and temp_ as it was
  // constructed.
  if (selectedIndex_ >= 0) {
    const plat::Value record = PListUtils::getTemperamentAtIndex({0, selectedIndex_});
    original_ = record;
    temp_->setTitle(record["Name"].isString() ? std::optional<std::string>(record["Name"].stringValue())
                                              : std::nullopt);
    for (int k = 0; k < 12; ++k) {
      // The stored list counts from 0 and setCent from 1: Temp[9] becomes cent 10.
      const double v = record["Temp"][size_t(k)].realValue();
      temp_->setCent(k + 1, std::isfinite(v) ? float(v) : 0.0f);  // a damaged file shows no "nan"
    }
  }

  dataSource_ = std::make_shared<KOVDataSource>(
      std::move(sections), [this](plat::UITableView& table, const std::any& item, const plat::IndexPath& path) {
        return configCell(table, std::any_cast<const std::string&>(item), path);
      });
  // The table is given a raw pointer, so dataSource_ has to stay alive as long as the table may
  // ask it for rows.
  tempTable_->setDataSource(dataSource_.get());
  tableHeight_ = float(tempTable_->frame().height());
  navigationItem().setRightBarButtonItem(
      std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Save, [this] { save(); }));
}

// The call to view() comes first because tempTable_ is created in loadView and is null before
// that.
plat::UITableView& KOVAddTempViewController::tempTable() {
  view();
  return *tempTable_;
}

std::shared_ptr<plat::UITableViewCell> KOVAddTempViewController::configCell(plat::UITableView& table,
                                                                            const std::string& label,
                                                                            const plat::IndexPath& path) {
  // A reused cell still carries its former row's text, placeholder, tag, keyboard and return key,
  // so both branches below must set all five.
  auto cell = std::dynamic_pointer_cast<KOVTempTableViewCell>(table.dequeueReusableCell("Cell"));
  if (!cell) cell = std::make_shared<KOVTempTableViewCell>("Cell");
  plat::UITextField& field = cell->tfValue();
  std::string title;
  if (path.section == 1) {
    char text[64];
    std::snprintf(text, sizeof text, "%ld (%s)", long(path.row + 1), label.c_str());
    title = text;
    const float cent = temp_->cent(int(path.row) + 1);
    // A zero offset is left blank so that the placeholder shows. The test is on the value, not on
    // its text: 0.04 is not zero and reads "0.0".
    field.setText(cent == 0 ? std::string() : formatCent(cent));
    field.setPlaceholder("0.0");
    field.setTag(kFirstCentTag + path.row);
    field.setKeyboardType(plat::KeyboardType::NumbersAndPunctuation);
    field.setReturnKeyType(path.row == 11 ? plat::ReturnKeyType::Done : plat::ReturnKeyType::Next);
  } else {
    title = label;
    field.setText(temp_->title().value_or(""));
    field.setPlaceholder("Default");
    field.setTag(kNameTag);
    field.setKeyboardType(plat::KeyboardType::Default);
    field.setReturnKeyType(plat::ReturnKeyType::Next);
  }
  cell->lblTitle().setText(title);
  cell->lblTitle().setHidden(title.empty());
  cell->setNeedsLayout();
  field.setDelegate(this);
  cell->setAccessoryType(plat::TableViewCellAccessory::None);
  cell->setSelectionStyle(plat::TableViewCellSelectionStyle::None);
  // The keyboard opens on the name whenever its row is made again.
  if (path.section == 0) field.becomeFirstResponder();
  return cell;
}

// The field still holds the old text here, so the text after the edit is worked out first and
// judged as a whole. True lets the field make the edit itself; false means it is refused, or that
// the text has already been set here.
bool KOVAddTempViewController::shouldChangeCharactersInRange(plat::UITextField& field, plat::TextRange range,
                                                             const std::string& replacement) {
  // The range is applied in UTF-16 units, hence the conversion. Both ends are clamped so that
  // substr cannot run past the text: for "Just" with location 2 and length 9, from is 2 and to is
  // 4.
  const std::u16string old = StringWrapper::toUtf16(field.text());
  const size_t from = size_t(std::clamp<int64_t>(range.location, 0, int64_t(old.size())));
  const size_t to = size_t(std::clamp<int64_t>(range.location + range.length, int64_t(from), int64_t(old.size())));
  const std::string now =
      StringWrapper::toUtf8(old.substr(0, from)) + replacement + StringWrapper::toUtf8(old.substr(to));

  if (field.tag() == kNameTag) {
    // A name is a line of a name's length: a paste (a log, say) is cut
    // to its first line and kNameLength characters, between clusters.
    const std::string_view name = plat::firstLineStart(now, kNameLength);
    // Equal sizes mean nothing was cut, so the field can apply the edit itself.
    if (name.size() == now.size()) {
      temp_->setTitle(now);
      return true;
    }
    // Typing at the end of a full name cuts back to what is already shown, and then nothing needs
    // writing.
    if (name != field.text()) {
      temp_->setTitle(std::string(name));
      field.setText(std::string(name));
    }
    return false;
  }
  // Tags outside 101 to 112 belong to no offset and pass unchecked.
  if (field.tag() < kFirstCentTag || field.tag() >= kFirstCentTag + 12) return true;
  // Anything holding a digit goes; otherwise only a point, a minus or a deletion.
  if (replacement != "." && !replacement.empty() && replacement != "-" &&
      !KOVRegex::matchesPatternRegexPattern(replacement, "\\d")) {
    return false;
  }
  // Read from the whole new text, not from the replacement alone: a 5 typed after "-1" gives -15.
  float v = float(StringWrapper::leadingDecimal(now));
  if (v > kCentLimit || v < -kCentLimit) {
    // The clamped value goes into the record right away, but the field shows what was typed until
    // the alert is answered: "250" is recorded as 100 and then becomes "100.0".
    v = v > kCentLimit ? kCentLimit : -kCentLimit;
    // Held weakly, since the field may be gone by the time the alert is answered; the block then
    // does nothing.
    std::weak_ptr<plat::UIView> shown = field.weak_from_this();
    BABlockAlertView::create("Warning", "Cent value must be smaller than 100 and larger than -100",
                             [shown, v](BABlockAlertView&, int) {
                               if (auto f = std::dynamic_pointer_cast<plat::UITextField>(shown.lock())) {
                                 f->setText(formatCent(v));
                               }
                             },
                             "OK", {})
        ->show();
  }
  temp_->setCent(int(field.tag() - 100), v);
  return true;
}

void KOVAddTempViewController::textFieldDidBeginEditing(plat::UITextField& field) {
  // The keyboard may be up already (no notice comes then): fit to it now.
  fitAboveKeyboard();
  // Needed as well as the call above, which returns early when there is no keyboard in this window
  // yet.
  showRowOf(field);
}

// Moves the focus itself, so each path returns false.
bool KOVAddTempViewController::textFieldShouldReturn(plat::UITextField& field) {
  KOVTempTableViewCell* cell = cellOf(field);
  if (!cell) return false;
  std::optional<plat::IndexPath> at = tempTable_->indexPathForCell(*cell);
  if (!at) return false;
  plat::IndexPath next;
  if (at->section == 0) {
    next = {1, 0};
  } else if (at->row <= 10) {
    // Rows count from 0: row 10 (B♭) is the last with another below it.
    next = {1, at->row + 1};
  } else {
    return false;  // the last row's Done keeps the keyboard up
  }
  // The next row may lie out of sight, with no cell yet: it comes into
  // view first, so that its field can take the focus.
  tempTable_->scrollRectToVisible(tempTable_->rectForRowAtIndexPath(next), false);
  // The layout runs now because the row's cell is asked for on the next line. If there is still
  // none, the focus stays where it is.
  tempTable_->layoutIfNeeded();
  if (auto target = std::dynamic_pointer_cast<KOVTempTableViewCell>(tempTable_->cellForRowAtIndexPath(next))) {
    target->tfValue().becomeFirstResponder();
  }
  return false;
}

// A field outside such a cell, or one whose cell has no index path in the table, is ignored.
void KOVAddTempViewController::showRowOf(plat::UITextField& field) {
  KOVTempTableViewCell* cell = cellOf(field);
  std::optional<plat::IndexPath> at = cell ? tempTable_->indexPathForCell(*cell) : std::nullopt;
  if (at) tempTable_->scrollRectToVisible(tempTable_->rectForRowAtIndexPath(*at), false);
}

void KOVAddTempViewController::save() {
  // The write comes first: the settings hear of the replacement, and the shared list is reloaded,
  // only once it has succeeded.
  if (!temp_->save(selectedIndex_, original_)) return;  // stays, edits and all
  KOVSettings::defaultSettings().temperamentReplaced(original_, temp_->toDictionary());
  PListUtils::sharedUtils().loadTemperament();
  if (plat::UINavigationController* nav = navigationController()) nav->popViewController(true);
}

void KOVAddTempViewController::keyboardWasShown(const plat::Notification&) { fitAboveKeyboard(); }

void KOVAddTempViewController::fitAboveKeyboard() {
  if (!isViewLoaded()) return;
  // The table ends where the keyboard begins, as the two lie on screen:
  // the page starts under the navigation bar, and on a tablet's sheet it
  // need not reach the screen's bottom at all.
  plat::UIView* keyboard = plat::Keyboard::view();
  // The two frames can be compared only within one window; otherwise the table keeps its size.
  if (!keyboard || !view()->window() || keyboard->window() != view()->window()) return;
  const plat::CGRect page = view()->bounds();
  const plat::CGRect covering = keyboard->convertRectToView(keyboard->bounds(), view().get());
  // Clamped to the page: with a page 600 high and the keyboard's top at 350, 250 points are
  // covered; a keyboard starting below the page covers 0.
  const double top = std::clamp(covering.minY(), page.minY(), page.maxY());
  keyBoardHeight_ = float(page.maxY() - top);
  // Set before the frame changes, so that a layout pass from here on keeps the smaller height.
  shrunk_ = true;
  const plat::CGRect f = tempTable_->frame();
  tempTable_->setFrame({f.minX(), f.minY(), f.width(), std::max(0.0, top - f.minY())});
  // The shorter table may have left the focused row out of sight.
  if (plat::UITextField* focused = plat::UITextField::focused()) showRowOf(*focused);
}

void KOVAddTempViewController::keyboardWasHidden(const plat::Notification&) {
  if (!isViewLoaded()) return;
  // Cleared first, so that later layouts size the table to the page again.
  shrunk_ = false;
  plat::CGRect f = tempTable_->frame();
  tempTable_->setFrame({f.minX(), f.minY(), f.width(), tableHeight_});
}

#pragma once
// The editor of one of the user's own temperaments: a name and twelve cent
// offsets (C to B), each in a text field of its row. The name keeps one
// line of at most kNameLength characters. Fields are told apart
// by their tag: 100 the name, 101 + r the offset of row r, so tag - 100 is
// the offset's number in the record. Each keystroke is checked and, when
// allowed, goes into the record at once; Save writes the record into the
// user's group (appending a new one, replacing an edited one in place),
// reloads the table and returns to the list. A failed write leaves the page
// open with its edits. Main thread only.

#include <cstdint>
#include <memory>

#include "app/KOVZELLogViewController.h"
#include "app/settings/KOVDataSource.h"
#include "app/settings/KOVTemperament.h"
#include "foundation/Value.h"
#include "foundation/NotificationCenter.h"
#include "ui/UITableView.h"
#include "ui/UITextField.h"

class KOVAddTempViewController final : public KOVZELLogViewController, public plat::UITextFieldDelegate {
 public:
  static constexpr int64_t kNameTag = 100;
  static constexpr int64_t kFirstCentTag = 101;
  // The most characters (code points) a name takes; the built-in names
  // are at most 22. A longer name already stored is shown and kept as it
  // is until its record's name is changed.
  static constexpr size_t kNameLength = 64;

  // -1 makes a new temperament; a row of the user's group edits that one.
  explicit KOVAddTempViewController(int64_t index);
  ~KOVAddTempViewController() override;

  void loadView() override;
  void viewDidLoad() override;

  // The Save button's action.
  void save();

  // The fields' delegate.
  bool shouldChangeCharactersInRange(plat::UITextField& field, plat::TextRange range,
                                     const std::string& replacement) override;
  // The focused row comes into view above the keyboard.
  void textFieldDidBeginEditing(plat::UITextField& field) override;
  // Next goes to the row below, scrolled into view first.
  bool textFieldShouldReturn(plat::UITextField& field) override;
  void textFieldDidEndEditing(plat::UITextField&) override {}

  // The keyboard's notices: the table shrinks to the part of the page the
  // keyboard leaves in sight, keeping the focused row in view, and comes
  // back.
  void keyboardWasShown(const plat::Notification& note);
  void keyboardWasHidden(const plat::Notification& note);

  plat::UITableView& tempTable();
  const KOVTemperament& temp() const { return *temp_; }
  int64_t selectedIndex() const { return selectedIndex_; }
  // The part of the page the keyboard covers, in points.
  float keyBoardHeight() const { return keyBoardHeight_; }
  float tableHeight() const { return tableHeight_; }

 private:
  void registerForKeyboardNotifications();
  void showRowOf(plat::UITextField& field);
  void fitAboveKeyboard();
  std::shared_ptr<plat::UITableViewCell> configCell(plat::UITableView& table, const std::string& label,
                                                    const plat::IndexPath& path);

  float keyBoardHeight_ = 0;
  float tableHeight_ = 0;
  int64_t selectedIndex_;
  std::unique_ptr<KOVTemperament> temp_;
  // The record as it was opened: the save replaces it wherever the file
  // holds it by then.
  plat::Value original_;
  std::shared_ptr<plat::UITableView> tempTable_;
  std::shared_ptr<KOVDataSource> dataSource_;
  bool shrunk_ = false;  // the table is shrunk above the keyboard
  plat::NotificationCenter::Token shown_{}, hidden_{};
};

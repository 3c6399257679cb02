#pragma once
// A picker: columns of rows, one selected in each column, the selection
// drawn in the middle band with the rows above and below it. The data
// source gives the columns and rows, the delegate the titles and hears the
// user's choices (a tap on a row selects it). Main thread only.

#include <string>
#include <vector>

#include "ui/UIView.h"

namespace plat {

class UIPickerView;

class UIPickerViewDataSource {
 public:
  virtual ~UIPickerViewDataSource() = default;
  virtual int numberOfComponentsInPickerView(UIPickerView&) = 0;
  virtual int numberOfRowsInComponent(UIPickerView&, int component) = 0;
};

class UIPickerViewDelegate {
 public:
  virtual ~UIPickerViewDelegate() = default;
  virtual std::string titleForRow(UIPickerView&, int row, int component) {
    (void)row, (void)component;
    return {};
  }
  virtual void didSelectRow(UIPickerView&, int row, int component) { (void)row, (void)component; }
};

class UIPickerView : public UIView {
 public:
  static constexpr double kRowHeight = 32;
  explicit UIPickerView(const CGRect& frame = {0, 0, 320, 216});

  // Not owned; null for none.
  void setDataSource(UIPickerViewDataSource* source) { dataSource_ = source; }
  void setDelegate(UIPickerViewDelegate* delegate) { delegate_ = delegate; }

  int numberOfComponents() const;
  int numberOfRowsInComponent(int component) const;
  // -1 when the column has no rows.
  int selectedRowInComponent(int component) const;
  // Selects without telling the delegate (as a program's choice).
  void selectRow(int row, int component, bool animated = false);
  // Reads the columns and rows again; a selection past the new end moves
  // to the last row.
  void reloadAllComponents();

  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;
  void touchesEnded(const TouchSet& touches, const UIEvent& event) override;

 private:
  UIPickerViewDataSource* dataSource_ = nullptr;
  UIPickerViewDelegate* delegate_ = nullptr;
  std::vector<int> selected_;
};

}  // namespace plat

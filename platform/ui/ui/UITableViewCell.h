#pragma once
// A row of a table: a content view holding a text label, a detail label and
// an image view, an accessory mark, and a highlight while selected.

#include <functional>
#include <memory>
#include <string>

#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"

namespace plat {

enum class TableViewCellStyle { Default, Value1, Subtitle };
enum class TableViewCellAccessory { None, DisclosureIndicator, Checkmark };
// How a selected row is highlighted: grey by default, blue, or not at all.
enum class TableViewCellSelectionStyle { Default, Blue, None };
enum class TableViewCellEditingStyle { None, Delete, Insert };

class UITableViewCell : public UIView {
 public:
  explicit UITableViewCell(TableViewCellStyle style = TableViewCellStyle::Default, std::string reuseIdentifier = {});

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  TableViewCellStyle style() const { return style_; }
  UIView& contentView() { return *content_; }
  UILabel& textLabel() { return *text_; }
  UILabel& detailTextLabel() { return *detail_; }
  UIImageView& imageView() { return *image_; }
  TableViewCellAccessory accessoryType() const { return accessory_; }
  void setAccessoryType(TableViewCellAccessory a);
  // A view in the accessory's place (a switch, say); it takes the place of
  // the accessory mark while set.
  const std::shared_ptr<UIView>& accessoryView() const { return accessoryView_; }
  void setAccessoryView(std::shared_ptr<UIView> view);
  // The mark shown in the accessory's place while the table edits.
  TableViewCellAccessory editingAccessoryType() const { return editingAccessory_; }
  void setEditingAccessoryType(TableViewCellAccessory a);
  TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(TableViewCellSelectionStyle s);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected);
  bool isEditing() const { return editing_; }
  // Editing with the row's style: Delete draws the delete mark; None
  // leaves the row where it is.
  void setEditing(bool editing, TableViewCellEditingStyle style = TableViewCellEditingStyle::Delete);
  TableViewCellEditingStyle editingStyle() const { return editingStyle_; }
  // The Delete button a tap on the delete mark reveals at the row's right
  // end (the mark turns upright meanwhile); only a tap on it runs
  // `onDelete`. Hidden again when editing ends and on reuse.
  void showDeleteConfirmation(std::function<void()> onDelete);
  void hideDeleteConfirmation();
  // The button while shown, else null.
  UIButton* deleteConfirmationButton() const { return deleteButton_.get(); }
  // Called before the table hands the cell out again.
  virtual void prepareForReuse();

  void layoutSubviews() override;
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 private:
  TableViewCellStyle style_;
  std::string reuseIdentifier_;
  std::shared_ptr<UIView> content_;
  std::shared_ptr<UILabel> text_, detail_;
  std::shared_ptr<UIImageView> image_;
  std::shared_ptr<UIView> accessoryView_;
  std::shared_ptr<UIButton> deleteButton_;
  TableViewCellAccessory accessory_ = TableViewCellAccessory::None;
  TableViewCellAccessory editingAccessory_ = TableViewCellAccessory::None;
  TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Default;
  TableViewCellEditingStyle editingStyle_ = TableViewCellEditingStyle::None;
  TableViewCellAccessory shownAccessory() const { return editing_ ? editingAccessory_ : accessory_; }
  bool selected_ = false, editing_ = false;
};

}  // namespace plat

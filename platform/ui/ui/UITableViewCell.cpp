/*
 * Keeps the state of one table row and turns it into frames and drawing. The setters only record a
 * change and ask for layout and redraw; layoutSubviews then divides the width between the editing
 * indent, the content view and whatever stands at the right end, and drawRect paints the
 * separator, the delete mark and the accessory mark in the strips left free. Both read the same
 * fields, editingStyle_, accessoryView_ and deleteButton_, so a setter that changes one of them
 * must request both passes.
 */
#include "ui/UITableViewCell.h"

#include "graphics/GraphicsContext.h"

namespace plat {

namespace {
constexpr double kMargin = 15;
constexpr double kAccessoryWidth = 30;
constexpr double kEditingIndent = 38;
constexpr double kDeleteButtonWidth = 82;
const Color kDeleteRed = Color::rgb255(255, 59, 48);
const Color kSelection = Color::white(0.85);
const Color kBlueSelection = Color::rgb255(196, 222, 250);
const Color kSeparator = Color::white(0.78);
}  // namespace

UITableViewCell::UITableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : UIView(CGRect{0, 0, 320, 44}),
      style_(style),
      reuseIdentifier_(std::move(reuseIdentifier)),
      content_(std::make_shared<UIView>()),
      text_(std::make_shared<UILabel>()),
      detail_(std::make_shared<UILabel>()),
      image_(std::make_shared<UIImageView>()) {
  setBackgroundColor(Color::white(1));
  text_->setFont(Font::boldSystemFont(17));
  detail_->setFont(Font::systemFont(style == TableViewCellStyle::Subtitle ? 13 : 17));
  detail_->setTextColor(style == TableViewCellStyle::Value1 ? Color::rgb255(142, 142, 147) : Color::white(0.3));
  detail_->setTextAlignment(style == TableViewCellStyle::Value1 ? TextAlignment::Right : TextAlignment::Left);
  addSubview(content_);
  content_->addSubview(image_);
  content_->addSubview(text_);
  // The detail label exists in each style, so detailTextLabel() can return a reference, but with
  // Default it is in no view and never shows.
  if (style != TableViewCellStyle::Default) content_->addSubview(detail_);
}

void UITableViewCell::setAccessoryType(TableViewCellAccessory a) {
  accessory_ = a;
  setNeedsLayout();
  setNeedsDisplay();
}

void UITableViewCell::setAccessoryView(std::shared_ptr<UIView> view) {
  // The old view leaves first, or it would stay on the row beside the new one. Null just removes
  // it and lets the drawn mark return.
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(view);
  if (accessoryView_) addSubview(accessoryView_);
  setNeedsLayout();
  setNeedsDisplay();
}

void UITableViewCell::setEditingAccessoryType(TableViewCellAccessory a) {
  editingAccessory_ = a;
  setNeedsLayout();
  setNeedsDisplay();
}

void UITableViewCell::setSelectionStyle(TableViewCellSelectionStyle s) {
  selectionStyle_ = s;
  // Runs the setter again with the same state, so a row that is already selected takes the new
  // highlight at once.
  setSelected(selected_);
}

// Selection is shown through the background colour, so each call overwrites a background set from
// outside: deselecting always ends in white.
void UITableViewCell::setSelected(bool selected) {
  selected_ = selected;
  Color highlight = kSelection;
  if (selectionStyle_ == TableViewCellSelectionStyle::Blue) highlight = kBlueSelection;
  if (selectionStyle_ == TableViewCellSelectionStyle::None) highlight = Color::white(1);
  setBackgroundColor(selected ? highlight : Color::white(1));
}

void UITableViewCell::setEditing(bool editing, TableViewCellEditingStyle style) {
  // While editing stays on, a different style still passes. While it stays off the style argument
  // doesn't count, since None is stored anyway.
  if (editing == editing_ && (!editing || style == editingStyle_)) return;
  editing_ = editing;
  editingStyle_ = editing ? style : TableViewCellEditingStyle::None;
  // Keeps the rule that a Delete button exists only while the style is Delete;
  // showDeleteConfirmation guards the other side of it.
  if (editingStyle_ != TableViewCellEditingStyle::Delete) hideDeleteConfirmation();
  setNeedsLayout();
  setNeedsDisplay();
}

void UITableViewCell::showDeleteConfirmation(std::function<void()> onDelete) {
  if (editingStyle_ != TableViewCellEditingStyle::Delete) return;
  if (!deleteButton_) {
    deleteButton_ = std::make_shared<UIButton>();
    deleteButton_->setTitle("Delete");
    deleteButton_->setTitleFont(Font::systemFont(17));
    deleteButton_->setBackgroundColor(kDeleteRed);
    addSubview(deleteButton_);
  }
  // A second call reuses the button, so the earlier handler is taken off first; otherwise one tap
  // would run both.
  deleteButton_->removeTarget(this, kControlEventTouchUpInside);
  deleteButton_->addTarget(this, [onDelete = std::move(onDelete)](UIControl&) {
    if (onDelete) onDelete();
  }, kControlEventTouchUpInside);
  setNeedsLayout();
  setNeedsDisplay();
}

void UITableViewCell::hideDeleteConfirmation() {
  if (!deleteButton_) return;
  deleteButton_->removeFromSuperview();
  // Layout and drawing take a null pointer to mean that the row isn't asking, so leaving the
  // superview alone would not be enough.
  deleteButton_.reset();
  setNeedsLayout();
  setNeedsDisplay();
}

// Resets only selection and editing, and with them the Delete button. Texts, image and accessories
// stay as the last row left them, so whoever fills the cell must set them again.
void UITableViewCell::prepareForReuse() {
  setSelected(false);
  setEditing(false);
}

void UITableViewCell::layoutSubviews() {
  CGRect b = bounds();
  double left = editingStyle_ != TableViewCellEditingStyle::None ? kEditingIndent : 0;
  // With editing on and the style None there is no indent, yet shownAccessory() already answers
  // with the editing accessory.
  double right = shownAccessory() == TableViewCellAccessory::None ? 0 : kAccessoryWidth;
  if (accessoryView_) {
    CGSize s = accessoryView_->sizeThatFits({});
    // In a row 320 wide, an accessory view 51 wide starts at 320 - 15 - 51 = 254 and takes 66 from
    // the content, which so ends where the view begins.
    accessoryView_->setFrame({b.width() - kMargin - s.width, (b.height() - s.height) / 2, s.width, s.height});
    right = s.width + kMargin;
  }
  if (deleteButton_) {  // over the accessory, which it hides
    deleteButton_->setFrame({b.width() - kDeleteButtonWidth, 0, kDeleteButtonWidth, b.height()});
    right = kDeleteButtonWidth;
  }
  // With the delete mark and the Delete button both shown, a row 320 wide leaves 320 - 38 - 82 =
  // 200 for the content.
  content_->setFrame({left, 0, b.width() - left - right, b.height()});
  CGRect c = content_->bounds();
  double x = kMargin;
  if (image_->image()) {
    CGSize s = image_->image().size();
    image_->setFrame({x, (c.height() - s.height) / 2, s.width, s.height});
    x += s.width + kMargin;
  } else {
    image_->setFrame({});
  }
  // Without an image in a content view 320 wide, x is 15 and w is 290; Value1 then gives 174 to
  // the text and 116 to the detail.
  double w = c.width() - x - kMargin;
  switch (style_) {
    case TableViewCellStyle::Default: text_->setFrame({x, 0, w, c.height()}); break;
    case TableViewCellStyle::Value1:
      text_->setFrame({x, 0, w * 0.6, c.height()});
      detail_->setFrame({x + w * 0.6, 0, w * 0.4, c.height()});
      break;
    case TableViewCellStyle::Subtitle:
      text_->setFrame({x, 2, w, c.height() * 0.55});
      detail_->setFrame({x, c.height() * 0.55, w, c.height() * 0.4});
      break;
  }
}

void UITableViewCell::drawRect(GraphicsContext& ctx, const CGRect&) {
  CGRect b = bounds();
  ctx.setFillColor(kSeparator);
  ctx.fillRect({kMargin, b.maxY() - 0.5, b.width() - kMargin, 0.5});
  if (editingStyle_ == TableViewCellEditingStyle::Delete) {  // the delete mark, upright while asking
    ctx.setFillColor(kDeleteRed);
    ctx.fillEllipseInRect({10, b.midY() - 10, 20, 20});
    ctx.setFillColor(Color::white(1));
    // Both bars are centred on the circle, whose middle is at x = 20: the upright one spans 18.5
    // to 21.5, the flat one 14 to 26.
    ctx.fillRect(deleteButton_ ? CGRect{18.5, b.midY() - 6, 3, 12} : CGRect{14, b.midY() - 1.5, 12, 3});
  }
  if (accessoryView_ || deleteButton_) return;  // drawn in place of the mark
  ctx.setStrokeColor(Color::white(0.6));
  ctx.setLineWidth(2);
  // In a row 320 wide this is 302, so the marks, at most 6 to either side, stay inside the 30 that
  // layoutSubviews keeps free.
  double x = b.maxX() - kAccessoryWidth / 2 - 3;
  const TableViewCellAccessory accessory = shownAccessory();
  if (accessory == TableViewCellAccessory::DisclosureIndicator) {
    ctx.moveTo(x - 3, b.midY() - 6);
    ctx.addLineTo(x + 3, b.midY());
    ctx.addLineTo(x - 3, b.midY() + 6);
    ctx.strokePath();
  } else if (accessory == TableViewCellAccessory::Checkmark) {
    ctx.setStrokeColor(Color::rgb255(16, 133, 215));
    ctx.moveTo(x - 6, b.midY());
    ctx.addLineTo(x - 2, b.midY() + 5);
    ctx.addLineTo(x + 6, b.midY() - 6);
    ctx.strokePath();
  }
}

}  // namespace plat

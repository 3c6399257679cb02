#pragma once
// An image view whose layout image is re-marked at two pixels a point on
// every device. It can also list the names of the properties its classes
// declare. Main thread only.

#include <string>
#include <vector>

#include "ui/UIImageView.h"

// A property a class declares: its name, whether it is read-only, and the
// variable that backs it (empty for none).
struct KOVDeclaredProperty {
  std::string name;
  bool readOnly = false;
  std::string variable;
};

class KOV2xImageView : public plat::UIImageView {
 public:
  explicit KOV2xImageView(const plat::CGRect& frame = {});
  // What a layout calls once it has set the image.
  void awakeFromLayout();

  // The properties of this class and each class above it, class by class
  // from the most derived, each in its declared order. A read-only property
  // is listed only when a variable named like it (or like it with "_" in
  // front) backs it.
  std::vector<std::string> propertyKeys() const;

 protected:
  // The declared tables, most derived class first: a subclass puts its own
  // in front of what its superclass answers.
  virtual std::vector<std::vector<KOVDeclaredProperty>> declaredProperties() const;
};

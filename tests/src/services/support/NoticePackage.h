#pragma once
// Pushed-notice packages as the content service delivers them: a keyed
// archive whose root holds a picture, its frame and its regions.

#include <string>

#include "foundation/Value.h"

namespace testsupport {

// A picture in two colours, with a band across it, as PNG bytes.
plat::Value noticePicture(int w, int h);
// A frame as a package stores it.
plat::Value noticeRect(double x, double y, double w, double h);
// A region of the notice: its frame, action name and data (none when null).
plat::Value noticeRegion(double x, double y, double w, double h, std::string ename, plat::Value data);
// A notice of the given frame with a picture and regions.
plat::Value noticePackage(double x, double y, double w, double h, plat::Value::Array children = {});
// The package's bytes: the root archived under the notices' root key.
std::string archivedNotice(const plat::Value& root);

}  // namespace testsupport

/*
 * Builds notice packages from the inside out: regions and a drawn picture go into a root
 * dictionary, which archivedNotice() turns into keyed-archive bytes.
 */
#include "support/NoticePackage.h"

#include "foundation/KeyedArchive.h"
#include "graphics/GraphicsContext.h"
#include "services/notices/KOVNotifNames.h"

namespace testsupport {

plat::Value noticePicture(int w, int h) {
  plat::Image image(w, h, 1.0);
  {
    // The context's scope ends before the picture is encoded. The band starts at 40% of the height
    // and takes 20% of it: for a height of 100, rows 40 to 59.
    plat::GraphicsContext ctx(image);
    ctx.setFillColor(plat::Color::rgb255(16, 133, 215));
    ctx.fillRect({0, 0, double(w), double(h)});
    ctx.setFillColor(plat::Color::rgb255(224, 191, 16));
    ctx.fillRect({0, h * 0.4, double(w), h * 0.2});
  }
  return plat::Value(image.pngData());
}

plat::Value noticeRect(double x, double y, double w, double h) {
  // Frames are stored as whole numbers, with fractions cut off: 10.7 becomes 10.
  return plat::Value::Dictionary{{"x", int64_t(x)}, {"y", int64_t(y)}, {"w", int64_t(w)}, {"h", int64_t(h)}};
}

plat::Value noticeRegion(double x, double y, double w, double h, std::string ename, plat::Value data) {
  plat::Value r(plat::Value::Dictionary{{"Frame", noticeRect(x, y, w, h)}, {"Ename", std::move(ename)}});
  // A null value leaves the "Data" key out, so a region without data differs from one holding an
  // empty value.
  if (!data.isNull()) r.set("Data", std::move(data));
  return r;
}

plat::Value noticePackage(double x, double y, double w, double h, plat::Value::Array children) {
  return plat::Value::Dictionary{{"Img", noticePicture(int(w), int(h))},
                                 {"Frame", noticeRect(x, y, w, h)},
                                 {"Child", plat::Value(std::move(children))}};
}

std::string archivedNotice(const plat::Value& root) {
  plat::KeyedArchiver archiver;
  archiver.encodeValue(kKOVNotifRootKey, root);
  return archiver.finishEncoding();
}

}  // namespace testsupport

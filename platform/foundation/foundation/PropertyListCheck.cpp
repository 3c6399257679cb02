#include "foundation/PropertyListCheck.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace plat {

namespace {

bool refuse(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return false;
}

std::string tooDeep() { return "nested deeper than " + std::to_string(kMaxPropertyListNesting) + " levels"; }

// The binary form: "bplist00", the objects, a table of their offsets, and a
// 32-byte trailer locating the table and the root object.
class BinaryCheck {
 public:
  explicit BinaryCheck(std::string_view bytes)
      : bytes_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

  bool run(std::string* reason) {
    if (!readTrailer()) return refuse(reason, "the binary trailer is damaged");
    std::string why;
    if (!walk(&why)) return refuse(reason, why);
    return true;
  }

 private:
  static constexpr size_t kHeaderSize = 8;
  static constexpr size_t kTrailerSize = 32;
  static constexpr uint64_t kMaxNodeBudget = std::numeric_limits<uint32_t>::max() / 2;

  enum Kind : unsigned char { kScalar, kData, kAscii, kUtf16, kArray, kSet, kDict };

  struct Object {
    Kind kind = kScalar;
    uint64_t count = 0;  // elements, characters, bytes or entries
    size_t body = 0;     // where the payload or the references start
  };

  enum class State : unsigned char { Unseen, Open, Done };
  enum class KeyState : unsigned char { Unchecked, Good };

  struct Frame {
    uint64_t index;
    Object object;
    uint64_t next = 0;       // the next reference to follow
    uint16_t deepest = 0;    // the greatest nesting among the children so far
    uint32_t nodes = 1;      // the node itself, its keys and its children, expanded
  };

  uint64_t readBigEndian(size_t at, size_t width) const {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | bytes_[at + i];
    return v;
  }

  // The library's own writer uses the fewest bytes, three among them.
  static bool isWidth(unsigned width) { return width >= 1 && width <= 8; }

  bool readTrailer() {
    if (size_ < kHeaderSize + kTrailerSize + 2) return false;
    const size_t trailer = size_ - kTrailerSize;
    offsetWidth_ = bytes_[trailer + 6];
    refWidth_ = bytes_[trailer + 7];
    objectCount_ = readBigEndian(trailer + 8, 8);
    root_ = readBigEndian(trailer + 16, 8);
    const uint64_t table = readBigEndian(trailer + 24, 8);
    if (!isWidth(offsetWidth_) || !isWidth(refWidth_)) return false;
    if (table <= kHeaderSize || table > trailer) return false;
    objectsEnd_ = static_cast<size_t>(table);
    if (objectCount_ == 0 || objectCount_ > (trailer - objectsEnd_) / offsetWidth_) return false;
    return root_ < objectCount_;
  }

  // The object's kind and extent, all of it before the offset table.
  bool object(uint64_t index, Object* out) const {
    const uint64_t offset = readBigEndian(objectsEnd_ + static_cast<size_t>(index) * offsetWidth_, offsetWidth_);
    if (offset < kHeaderSize || offset >= objectsEnd_) return false;
    size_t at = static_cast<size_t>(offset);
    const unsigned marker = bytes_[at++];
    const unsigned info = marker & 0xF;
    uint64_t payload = 0;
    Object o;
    switch (marker >> 4) {
      case 0x0:  // false, true; null and fill are not values
        if (info != 0x8 && info != 0x9) return false;
        break;
      case 0x1:  // integers of 1 to 16 bytes
        if (info > 4) return false;
        payload = uint64_t{1} << info;
        break;
      case 0x2:  // reals of 4 or 8 bytes
        if (info != 2 && info != 3) return false;
        payload = uint64_t{1} << info;
        break;
      case 0x3:  // dates
        if (info != 3) return false;
        payload = 8;
        break;
      case 0x8:  // archive identifiers of up to 8 bytes
        if (info > 7) return false;
        payload = info + 1;
        break;
      case 0x4: o.kind = kData; break;
      case 0x5: o.kind = kAscii; break;
      case 0x6: o.kind = kUtf16; break;
      case 0xA: o.kind = kArray; break;
      case 0xC: o.kind = kSet; break;
      case 0xD: o.kind = kDict; break;
      default:
        return false;
    }
    if (o.kind != kScalar) {
      o.count = info;
      if (info == 0xF) {  // the count follows as an integer object
        if (at >= objectsEnd_) return false;
        const unsigned countMarker = bytes_[at++];
        if ((countMarker >> 4) != 0x1 || (countMarker & 0xF) > 3) return false;
        const size_t width = size_t{1} << (countMarker & 0xF);
        if (width > objectsEnd_ - at) return false;
        o.count = readBigEndian(at, width);
        at += width;
      }
      const uint64_t unit = o.kind == kData || o.kind == kAscii ? 1
                            : o.kind == kUtf16                 ? 2
                            : o.kind == kDict                  ? 2 * uint64_t{refWidth_}
                                                               : refWidth_;
      if (o.count > (objectsEnd_ - at) / unit) return false;
      payload = o.count * unit;
    }
    if (payload > objectsEnd_ - at) return false;
    o.body = at;
    *out = o;
    return true;
  }

  // A key must be a string the parser can hand out whole: one holding NUL
  // trips the parser's own assertion (UTF-16) or is cut short (ASCII).
  bool goodKey(uint64_t index) {
    if (keys_[index] == KeyState::Good) return true;
    Object o;
    if (!object(index, &o)) return false;
    if (o.kind == kAscii) {
      for (uint64_t i = 0; i < o.count; ++i) {
        if (bytes_[o.body + i] == 0) return false;
      }
    } else if (o.kind == kUtf16) {
      for (uint64_t i = 0; i < o.count; ++i) {
        if (bytes_[o.body + 2 * i] == 0 && bytes_[o.body + 2 * i + 1] == 0) return false;
      }
    } else {
      return false;
    }
    keys_[index] = KeyState::Good;
    return true;
  }

  static bool isContainer(Kind kind) { return kind == kArray || kind == kSet || kind == kDict; }

  // Adds a finished child to its container; false past the node budget.
  bool fold(Frame& parent, uint64_t child) {
    parent.deepest = std::max(parent.deepest, nesting_[child]);
    // Both at most the budget, which leaves room for their sum.
    parent.nodes += nodes_[child];
    return parent.nodes <= nodeBudget_;
  }

  // Depth first from the root on a stack of our own, each object finished
  // once (a shared one is folded in again from what it was found to be).
  bool walk(std::string* why) {
    state_.assign(objectCount_, State::Unseen);
    keys_.assign(objectCount_, KeyState::Unchecked);
    nesting_.assign(objectCount_, 0);
    nodes_.assign(objectCount_, 1);
    // A reference costs at least a byte, and an object to be shared costs
    // a few: real lists stay far inside this, a doubling chain of shared
    // arrays soon leaves it.
    nodeBudget_ = static_cast<uint32_t>(std::min<uint64_t>(65536 + 16 * uint64_t{size_}, kMaxNodeBudget));
    const std::string damaged = "a binary object is damaged or of an unknown kind";
    std::vector<Frame> stack;

    // Starts on an object: a leaf is finished at once, a container opened.
    const auto enter = [&](uint64_t index) -> bool {
      Object o;
      if (!object(index, &o)) return refuse(why, damaged);
      if (!isContainer(o.kind)) {
        state_[index] = State::Done;
        return stack.empty() || fold(stack.back(), index) || refuse(why, "shared objects expand too far");
      }
      if (stack.size() >= kMaxPropertyListNesting) return refuse(why, tooDeep());
      state_[index] = State::Open;
      stack.push_back(Frame{index, o});
      return true;
    };

    if (!enter(root_)) return false;
    while (!stack.empty()) {
      Frame& top = stack.back();
      const uint64_t keys = top.object.kind == kDict ? top.object.count : 0;
      if (top.next < keys + top.object.count) {
        const uint64_t ref = readBigEndian(top.object.body + static_cast<size_t>(top.next) * refWidth_, refWidth_);
        ++top.next;
        if (ref >= objectCount_) return refuse(why, "a binary reference points past the objects");
        if (top.next <= keys) {
          if (!goodKey(ref)) return refuse(why, "a dictionary key is not a string or holds NUL");
          if (++top.nodes > nodeBudget_) return refuse(why, "shared objects expand too far");
          continue;
        }
        switch (state_[ref]) {
          case State::Open:
            return refuse(why, "a binary object contains itself");
          case State::Done:
            if (!fold(top, ref)) return refuse(why, "shared objects expand too far");
            break;
          case State::Unseen:
            if (!enter(ref)) return false;
            break;
        }
        continue;
      }
      const Frame done = top;
      stack.pop_back();
      if (done.deepest + size_t{1} > kMaxPropertyListNesting) return refuse(why, tooDeep());
      nesting_[done.index] = static_cast<uint16_t>(done.deepest + 1);
      nodes_[done.index] = done.nodes;
      state_[done.index] = State::Done;
      if (!stack.empty() && !fold(stack.back(), done.index)) return refuse(why, "shared objects expand too far");
    }
    return true;
  }

  const unsigned char* bytes_;
  size_t size_;
  unsigned offsetWidth_ = 0, refWidth_ = 0;
  uint64_t objectCount_ = 0, root_ = 0;
  size_t objectsEnd_ = 0;  // where the offset table starts
  uint32_t nodeBudget_ = 0;
  std::vector<State> state_;
  std::vector<KeyState> keys_;
  // Kept small: a hostile trailer may claim an object for every byte.
  std::vector<uint16_t> nesting_;  // a finished container's nesting, itself counting 1
  std::vector<uint32_t> nodes_;    // a finished object's nodes, expanded
};

// The end of a markup construct starting at `from`: the position after
// `close`, or npos when it never closes.
size_t after(std::string_view text, size_t from, std::string_view close) {
  const size_t at = text.find(close, from);
  return at == std::string_view::npos ? at : at + close.size();
}

// The position after the '>' closing a tag or declaration, skipping quoted
// values (and, in a document type, its bracketed internal subset); npos
// when it never closes.
size_t afterTag(std::string_view text, size_t from) {
  char quote = 0;
  int brackets = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      brackets = std::max(brackets - 1, 0);
    } else if (c == '>' && brackets == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

// The deepest nesting of <array> and <dict>, counted tag by tag. Comments,
// CDATA sections, processing instructions and declarations are skipped as
// the parser skips them; left open, the parser would refuse them too.
bool checkXml(std::string_view text, std::string* reason) {
  const std::string open = "a comment, CDATA section, declaration or tag is left open";
  size_t depth = 0;
  size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    size_t end = 0;
    if (rest.starts_with("<!--")) {
      end = after(text, at + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      end = after(text, at + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      end = after(text, at + 2, "?>");
    } else if (rest.starts_with("<!")) {
      end = afterTag(text, at + 2);
    } else {
      const bool closing = rest.size() > 1 && rest[1] == '/';
      size_t nameEnd = at + (closing ? 2 : 1);
      const size_t nameStart = nameEnd;
      while (nameEnd < text.size() && isNameChar(text[nameEnd])) ++nameEnd;
      const std::string_view name = text.substr(nameStart, nameEnd - nameStart);
      end = afterTag(text, nameEnd);
      if (end == std::string_view::npos) return refuse(reason, open);
      if (name == "array" || name == "dict") {
        const bool empty = text[end - 2] == '/';
        if (closing) {
          if (depth == 0) return refuse(reason, "a container closes that was never opened");
          --depth;
        } else if (!empty && ++depth > kMaxPropertyListNesting) {
          return refuse(reason, tooDeep());
        }
      }
    }
    if (end == std::string_view::npos) return refuse(reason, open);
    at = end;
  }
  return true;
}

}  // namespace

bool propertyListBytesCanBeParsed(std::string_view bytes, bool binary, std::string* reason) {
  return binary ? BinaryCheck(bytes).run(reason) : checkXml(bytes, reason);
}

}  // namespace plat

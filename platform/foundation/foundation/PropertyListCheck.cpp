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
  // Sums per object saturate here, far past either budget.
  static constexpr uint32_t kSaturated = std::numeric_limits<uint32_t>::max();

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
    uint32_t text = 0;       // the bytes of the strings and data among them, expanded
  };

  static uint32_t saturatingAdd(uint32_t a, uint64_t b) {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a} + b, kSaturated));
  }

  // The bytes a string or data object holds.
  static uint64_t payloadBytes(const Object& o) {
    return o.kind == kData || o.kind == kAscii ? o.count : o.kind == kUtf16 ? 2 * o.count : 0;
  }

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

  // Adds a finished child to its container. A child met before is a copy
  // the parser makes again, all of it: false once the copies pass their
  // budget.
  bool fold(Frame& parent, uint64_t child, bool copy) {
    parent.deepest = std::max(parent.deepest, nesting_[child]);
    parent.nodes = saturatingAdd(parent.nodes, nodes_[child]);
    parent.text = saturatingAdd(parent.text, text_[child]);
    if (!copy) return true;
    copiedNodes_ += nodes_[child];
    copiedBytes_ += text_[child];
    return copiedNodes_ <= kMaxPropertyListCopiedNodes && copiedBytes_ <= kMaxPropertyListCopiedBytes;
  }

  // Depth first from the root on a stack of our own, each object finished
  // once (a shared one is folded in again from what it was found to be).
  // Every object counts once whatever the file's size; what sharing adds,
  // the copies of objects met before, counts against a fixed budget.
  bool walk(std::string* why) {
    state_.assign(objectCount_, State::Unseen);
    keys_.assign(objectCount_, KeyState::Unchecked);
    nesting_.assign(objectCount_, 0);
    nodes_.assign(objectCount_, 1);
    text_.assign(objectCount_, 0);
    const std::string damaged = "a binary object is damaged or of an unknown kind";
    const std::string expands = "shared objects expand past " + std::to_string(kMaxPropertyListCopiedNodes) +
                                " copied nodes or " + std::to_string(kMaxPropertyListCopiedBytes >> 20) +
                                " MB of copied text and data";
    std::vector<Frame> stack;

    // Starts on an object: a leaf is finished at once, a container opened.
    const auto enter = [&](uint64_t index) -> bool {
      Object o;
      if (!object(index, &o)) return refuse(why, damaged);
      if (!isContainer(o.kind)) {
        state_[index] = State::Done;
        text_[index] = saturatingAdd(0, payloadBytes(o));
        return stack.empty() || fold(stack.back(), index, false) || refuse(why, expands);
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
          const bool copy = keys_[ref] == KeyState::Good;
          if (!goodKey(ref)) return refuse(why, "a dictionary key is not a string or holds NUL");
          Object key;
          object(ref, &key);
          top.nodes = saturatingAdd(top.nodes, 1);
          top.text = saturatingAdd(top.text, payloadBytes(key));
          if (copy) {
            copiedNodes_ += 1;
            copiedBytes_ += payloadBytes(key);
            if (copiedNodes_ > kMaxPropertyListCopiedNodes || copiedBytes_ > kMaxPropertyListCopiedBytes) {
              return refuse(why, expands);
            }
          }
          continue;
        }
        switch (state_[ref]) {
          case State::Open:
            return refuse(why, "a binary object contains itself");
          case State::Done:
            if (!fold(top, ref, true)) return refuse(why, expands);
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
      text_[done.index] = done.text;
      state_[done.index] = State::Done;
      if (!stack.empty() && !fold(stack.back(), done.index, false)) return refuse(why, expands);
    }
    return true;
  }

  const unsigned char* bytes_;
  size_t size_;
  unsigned offsetWidth_ = 0, refWidth_ = 0;
  uint64_t objectCount_ = 0, root_ = 0;
  size_t objectsEnd_ = 0;  // where the offset table starts
  uint64_t copiedNodes_ = 0, copiedBytes_ = 0;  // what sharing added so far
  std::vector<State> state_;
  std::vector<KeyState> keys_;
  // Kept small: a hostile trailer may claim an object for every byte.
  std::vector<uint16_t> nesting_;  // a finished container's nesting, itself counting 1
  std::vector<uint32_t> nodes_;    // a finished object's nodes, expanded
  std::vector<uint32_t> text_;     // a finished object's string and data bytes, expanded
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

// The elements that hold text only.
bool isTextElement(std::string_view name) {
  return name == "string" || name == "key" || name == "integer" || name == "real" || name == "date" ||
         name == "data" || name == "true" || name == "false";
}

// Walks the tags of an XML list: the deepest nesting of <array> and <dict>,
// closing tags that match their element, an element only where the parser
// takes one. Comments, CDATA sections, processing instructions and
// declarations are skipped as the parser skips them; left open, the parser
// would refuse them too. With `out`, writes the list again with each
// dictionary spelled as an array (see xmlWithDictionariesAsArrays).
bool checkXml(std::string_view text, std::string* out, std::string* reason) {
  const std::string open = "a comment, CDATA section, declaration or tag is left open";
  enum class Kind : unsigned char { Array, Dict, Text, Other };
  struct Element {
    Kind kind;
    std::string_view name;
    size_t children = 0;  // of a dictionary: keys and values so far
  };
  std::vector<Element> elements;
  size_t depth = 0;  // arrays and dictionaries open
  size_t at = 0;
  size_t copied = 0;  // the end of what `out` holds of the text
  const auto replaceTag = [&](size_t tagStart, size_t tagEnd, std::string_view with) {
    if (out == nullptr) return;
    out->append(text.substr(copied, tagStart - copied));
    out->append(with);
    copied = tagEnd;
  };
  if (out != nullptr) out->reserve(text.size() + text.size() / 8);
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
      const bool container = name == "array" || name == "dict";
      if (closing) {
        if (elements.empty() && container) return refuse(reason, "a container closes that was never opened");
        if (elements.empty() || elements.back().name != name) {
          return refuse(reason, "a closing tag does not match its element");
        }
        if (container) --depth;
        if (name == "dict") replaceTag(at, end, "</array>");
        if (name == "key") replaceTag(at, end, "</string>");
        elements.pop_back();
      } else {
        const bool empty = text[end - 2] == '/';
        if (!elements.empty()) {
          Element& parent = elements.back();
          if (parent.kind == Kind::Text) return refuse(reason, "an element inside a value");
          // Keys and values alternate; the parser takes a key in a value's
          // place as a string.
          if (parent.kind == Kind::Dict && parent.children++ % 2 == 0 && name != "key") {
            return refuse(reason, "a dictionary value has no key");
          }
        }
        if (name == "key" && empty) return refuse(reason, "a key is empty");
        if (container) {
          const char* marked = name == "dict" ? "<array><true/>" : "<array><false/>";
          if (empty) {
            replaceTag(at, end, std::string(marked) + "</array>");
          } else {
            if (++depth > kMaxPropertyListNesting) return refuse(reason, tooDeep());
            replaceTag(at, end, marked);
            elements.push_back({name == "dict" ? Kind::Dict : Kind::Array, name});
          }
        } else if (!empty) {
          if (name == "key") replaceTag(at, end, "<string>");
          elements.push_back({isTextElement(name) ? Kind::Text : Kind::Other, name});
        }
      }
    }
    if (end == std::string_view::npos) return refuse(reason, open);
    at = end;
  }
  if (out != nullptr) out->append(text.substr(copied));
  return true;
}

}  // namespace

bool propertyListBytesCanBeParsed(std::string_view bytes, bool binary, std::string* reason) {
  return binary ? BinaryCheck(bytes).run(reason) : checkXml(bytes, nullptr, reason);
}

bool xmlWithDictionariesAsArrays(std::string_view text, std::string* out, std::string* reason) {
  out->clear();
  return checkXml(text, out, reason);
}

}  // namespace plat

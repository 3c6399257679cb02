/*
 * Assembles an image from two growing parts, a body of bytes and a list of encoded load commands,
 * which build() joins behind a header. Body calls hand out image offsets rather than pointers, so
 * the body may grow between them, and those offsets feed the field writers and the commands.
 * Values are swapped as they are written, so both parts already hold the image's byte order.
 * putPointer() also records its place, and rebase() later walks those records over a placed copy
 * of the bytes.
 */
#include "MachOBuilder.h"

#include <cstring>
#include <stdexcept>

MachOBuilder::MachOBuilder(bool is64, bool swapped, uint32_t cpuType, uint64_t linkBase)
    : is64_(is64), swapped_(swapped), cpuType_(cpuType), linkBase_(linkBase) {}

// Alignment is counted within the body, which agrees with alignment in the image as long as
// `align` divides kBodyOffset, as 16 and 4096 do. A size of 0 only pads, and `align` must not be
// 0.
uint64_t MachOBuilder::reserve(size_t size, size_t align) {
  while (body_.size() % align != 0) body_.push_back(0);
  const uint64_t offset = body_.size() + kBodyOffset;
  body_.resize(body_.size() + size, 0);
  return offset;
}

uint64_t MachOBuilder::addString(const std::string& text) {
  const uint64_t offset = reserve(text.size() + 1, 1);
  std::memcpy(&body_[offset - kBodyOffset], text.c_str(), text.size() + 1);
  return offset;
}

void MachOBuilder::put32(uint64_t offset, uint32_t value) {
  if (swapped_) value = __builtin_bswap32(value);
  // at() checks the field's last byte, so a field that runs past the end of the body throws
  // std::out_of_range before anything is written; stepping back 3 gives its first byte.
  std::memcpy(&body_.at(offset - kBodyOffset + 3) - 3, &value, 4);
}

void MachOBuilder::put64(uint64_t offset, uint64_t value) {
  if (swapped_) value = __builtin_bswap64(value);
  std::memcpy(&body_.at(offset - kBodyOffset + 7) - 7, &value, 8);
}

void MachOBuilder::putWord(uint64_t offset, uint64_t value) {
  if (is64_) {
    put64(offset, value);
  } else {
    put32(offset, static_cast<uint32_t>(value));
  }
}

void MachOBuilder::putPointer(uint64_t offset, uint64_t target) {
  putWord(offset, linkBase() + target);
  pointers_.push_back(offset);
}

void MachOBuilder::rebase(uint8_t* placed, uint64_t address) const {
  // Unsigned arithmetic lets an image sit below its link base: the difference wraps, and adding it
  // wraps back to the right address.
  const uint64_t slide = address - linkBase();
  // The slide is added once per record, so a place passed to putPointer() twice, or bytes rebased
  // twice, would move too far.
  for (const uint64_t offset : pointers_) {
    if (is64_) {
      uint64_t value;
      std::memcpy(&value, placed + offset, 8);
      if (swapped_) value = __builtin_bswap64(value);
      value += slide;
      if (swapped_) value = __builtin_bswap64(value);
      std::memcpy(placed + offset, &value, 8);
    } else {
      uint32_t value;
      std::memcpy(&value, placed + offset, 4);
      if (swapped_) value = __builtin_bswap32(value);
      value = static_cast<uint32_t>(value + slide);
      if (swapped_) value = __builtin_bswap32(value);
      std::memcpy(placed + offset, &value, 4);
    }
  }
}

void MachOBuilder::append32(std::vector<uint8_t>& out, uint32_t value) const {
  if (swapped_) value = __builtin_bswap32(value);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + 4);
}

void MachOBuilder::append64(std::vector<uint8_t>& out, uint64_t value) const {
  if (swapped_) value = __builtin_bswap64(value);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + 8);
}

void MachOBuilder::appendWord(std::vector<uint8_t>& out, uint64_t value) const {
  if (is64_) {
    append64(out, value);
  } else {
    append32(out, static_cast<uint32_t>(value));
  }
}

void MachOBuilder::appendName(std::vector<uint8_t>& out, const std::string& name) const {
  char field[16] = {};
  // A name of exactly 16 characters, such as __objc_classlist, fills the field with no terminating
  // zero; a longer one is cut and a shorter one keeps its zero padding.
  std::memcpy(field, name.data(), std::min<size_t>(name.size(), 16));
  out.insert(out.end(), field, field + 16);
}

void MachOBuilder::addSegment(const std::string& name, uint64_t offset, uint64_t size,
                              const std::vector<Section>& sections, uint32_t declaredSectionCount) {
  std::vector<uint8_t> command;
  const uint32_t headerSize = is64_ ? 72 : 56;
  const uint32_t sectionSize = is64_ ? 80 : 68;
  append32(command, is64_ ? 0x19 : 0x1);
  // The size covers the sections really written, whatever count is declared below: three sections
  // give 72 + 3 * 80 = 312 bytes in 64 bits and 56 + 3 * 68 = 260 in 32.
  append32(command, headerSize + sectionSize * static_cast<uint32_t>(sections.size()));
  appendName(command, name);
  appendWord(command, linkBase() + offset);
  appendWord(command, size);
  appendWord(command, offset);
  appendWord(command, size);
  append32(command, 7);
  append32(command, 5);
  append32(command, declaredSectionCount == UINT32_MAX ? static_cast<uint32_t>(sections.size()) : declaredSectionCount);
  append32(command, 0);
  for (const Section& section : sections) {
    appendName(command, section.name);
    appendName(command, name);
    appendWord(command, linkBase() + section.offset);
    appendWord(command, section.size);
    append32(command, static_cast<uint32_t>(section.offset));
    for (int i = 0; i < (is64_ ? 7 : 6); ++i) append32(command, 0);
  }
  commands_.push_back(std::move(command));
}

void MachOBuilder::addSymbolTable(const std::vector<Symbol>& symbols, bool dynamic, uint32_t globals) {
  const size_t entrySize = is64_ ? 16 : 12;
  const uint64_t start = reserve(entrySize * symbols.size(), 8);
  const uint64_t strings = reserve(1, 1);  // index 0 is the empty name
  std::vector<uint64_t> nameOffsets;
  // An entry names its symbol by index from the start of the strings: "_code" followed by "_tie"
  // get 1 and 7, as "_code" takes six bytes with its zero.
  for (const Symbol& symbol : symbols) nameOffsets.push_back(addString(symbol.name) - strings);
  const uint64_t end = bodyEnd();
  for (size_t i = 0; i < symbols.size(); ++i) {
    const uint64_t entry = start + i * entrySize;
    put32(entry, static_cast<uint32_t>(nameOffsets[i]));
    body_[entry - kBodyOffset + 4] = symbols[i].type;
    body_[entry - kBodyOffset + 5] = 1;
    uint16_t description = symbols[i].description;
    if (swapped_) description = __builtin_bswap16(description);
    std::memcpy(&body_[entry - kBodyOffset + 6], &description, 2);
    putWord(entry + 8, linkBase() + symbols[i].offset);
  }
  addSegment("__LINKEDIT", start, end - start);
  std::vector<uint8_t> symtab;
  append32(symtab, 0x2);
  append32(symtab, 24);
  append32(symtab, static_cast<uint32_t>(start));
  append32(symtab, static_cast<uint32_t>(symbols.size()));
  append32(symtab, static_cast<uint32_t>(strings));
  append32(symtab, static_cast<uint32_t>(end - strings));
  commands_.push_back(std::move(symtab));
  if (dynamic) {
    std::vector<uint8_t> dysymtab;
    append32(dysymtab, 0xb);
    append32(dysymtab, 80);
    // Four symbols with three globals give first local 3, one local, first global 0 and three
    // globals. `globals` must not exceed the symbol count, or the subtraction wraps.
    append32(dysymtab, globals);                                           // first local
    append32(dysymtab, static_cast<uint32_t>(symbols.size()) - globals);  // locals
    append32(dysymtab, 0);                                                 // first global
    append32(dysymtab, globals);
    for (int i = 0; i < 14; ++i) append32(dysymtab, 0);
    commands_.push_back(std::move(dysymtab));
  }
}

void MachOBuilder::addRawCommand(uint32_t type, uint32_t declaredSize, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> command;
  append32(command, type);
  // Written as given, while build() sums the bytes really held, so the two can disagree.
  append32(command, declaredSize);
  command.insert(command.end(), payload.begin(), payload.end());
  commands_.push_back(std::move(command));
}

std::vector<uint8_t> MachOBuilder::build() const {
  std::vector<uint8_t> out;
  size_t commandsSize = 0;
  for (const auto& command : commands_) commandsSize += command.size();
  append32(out, is64_ ? 0xFEEDFACF : 0xFEEDFACE);
  append32(out, cpuType_);
  append32(out, 0);
  append32(out, 6);  // a shared library
  append32(out, static_cast<uint32_t>(commands_.size()));
  append32(out, commandsSizeOverride_ >= 0 ? static_cast<uint32_t>(commandsSizeOverride_)
                                           : static_cast<uint32_t>(commandsSize));
  append32(out, 0);
  if (is64_) append32(out, 0);
  for (const auto& command : commands_) out.insert(out.end(), command.begin(), command.end());
  // Body offsets were handed out on the footing that the body starts at kBodyOffset, so header and
  // commands must fit in the 0x1000 bytes before it; the gap is filled with zeros.
  if (out.size() > kBodyOffset) throw std::length_error("load commands overrun the body");
  out.resize(kBodyOffset, 0);
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

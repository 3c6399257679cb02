#pragma once
// Builds small Mach-O images in memory for the image reader's tests and the
// fuzz corpus: 32 or 64 bits, either byte order, segments with sections,
// symbol tables, and deliberately broken commands.
//
// The image is laid out as it is loaded: file offset = link address −
// linkBase(), so an image placed at address H has slide H − linkBase().
// Load commands come first; the body (code, data, symbol tables) starts at
// kBodyOffset.

#include <cstdint>
#include <string>
#include <vector>

class MachOBuilder {
 public:
  static constexpr uint64_t kBodyOffset = 0x1000;

  struct Section {
    std::string name;
    uint64_t offset;  // in the image
    uint64_t size;
  };

  struct Symbol {
    std::string name;
    uint64_t offset;  // the symbol's value is linkBase() + offset
    uint8_t type = 0x0F;  // a defined external section symbol
    uint16_t description = 0;
  };

  // `linkBase` 0 takes the usual base of the width.
  MachOBuilder(bool is64, bool swapped, uint32_t cpuType = 0x100000c, uint64_t linkBase = 0);

  bool is64() const { return is64_; }
  uint64_t linkBase() const { return linkBase_ != 0 ? linkBase_ : is64_ ? 0x100000000ull : 0x4000; }
  size_t wordSize() const { return is64_ ? 8 : 4; }

  // Body: appends `size` zero bytes aligned to `align`; answers their offset.
  uint64_t reserve(size_t size, size_t align = 8);
  uint64_t addString(const std::string& text);
  uint64_t bodyEnd() const { return body_.size() + kBodyOffset; }
  // Fields in the image's byte order at an image offset in the body.
  void put32(uint64_t offset, uint32_t value);
  void put64(uint64_t offset, uint64_t value);
  // 4 or 8 bytes by the image's width.
  void putWord(uint64_t offset, uint64_t value);
  // A word pointing at image offset `target`; rebase() moves it to where the
  // image is placed, as the loader would.
  void putPointer(uint64_t offset, uint64_t target);
  // Adds the slide of an image placed at `address` to every pointer.
  void rebase(uint8_t* placed, uint64_t address) const;

  // Commands, in the order added.
  void addSegment(const std::string& name, uint64_t offset, uint64_t size, const std::vector<Section>& sections = {},
                  uint32_t declaredSectionCount = UINT32_MAX);
  // Writes the entries and their strings into the body and adds a
  // `__LINKEDIT` segment over them and LC_SYMTAB; call after the body is
  // complete. With `dynamic`, LC_DYSYMTAB names the first `globals` entries
  // as the global symbols and the rest as local ones.
  void addSymbolTable(const std::vector<Symbol>& symbols, bool dynamic = false, uint32_t globals = 0);
  // A command with any type and size field and the given payload.
  void addRawCommand(uint32_t type, uint32_t declaredSize, const std::vector<uint8_t>& payload);
  // Overrides the header's command-area size.
  void setCommandsSize(uint32_t size) { commandsSizeOverride_ = size; }

  std::vector<uint8_t> build() const;

 private:
  void append32(std::vector<uint8_t>& out, uint32_t value) const;
  void append64(std::vector<uint8_t>& out, uint64_t value) const;
  void appendWord(std::vector<uint8_t>& out, uint64_t value) const;
  void appendName(std::vector<uint8_t>& out, const std::string& name) const;

  bool is64_;
  bool swapped_;
  uint32_t cpuType_;
  uint64_t linkBase_;
  std::vector<std::vector<uint8_t>> commands_;
  std::vector<uint8_t> body_;
  int64_t commandsSizeOverride_ = -1;
  std::vector<uint64_t> pointers_;
};

#pragma once
// The state shared by the library's JSON parser and writer: the error trace,
// the current nesting and the caller's nesting limit.
//
// A failure leaves a trace of errors in QJJSONErrorDomain, each wrapping the
// one before it as its underlying error, so that the last (outermost) error
// gives the context and the first the cause.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Error.h"

inline constexpr const char* QJJSONErrorDomain = "com.quorvel.json";

// The codes of QJJSONErrorDomain.
enum QJJSONErrorCode : int64_t {
  kQJJSONErrorUnsupportedValue = 1,  // a value the writer cannot write
  kQJJSONErrorBadNumber = 2,
  kQJJSONErrorBadSyntax = 3,
  kQJJSONErrorNotContainer = 4,  // top level is neither object nor array
  kQJJSONErrorControlCharacter = 5,
  kQJJSONErrorBadUnicodeEscape = 6,
  kQJJSONErrorTooDeep = 7,
  kQJJSONErrorBadEscape = 8,
  kQJJSONErrorTrailingComma = 9,
  kQJJSONErrorGarbage = 10,
  kQJJSONErrorEndOfInput = 11,
  kQJJSONErrorNoInput = 12,
  kQJJSONErrorInvalidUTF8 = 13,  // the input bytes are not UTF-8 text
};

class QJJsonBase {
 public:
  static constexpr unsigned kDefaultMaxDepth = 512;
  // Nesting is never deeper than this, whatever maxDepth says (0 included):
  // parsing and writing recurse once per level, and so do freeing and
  // comparing a nested plat::Value and the error trace a deep failure
  // leaves, so the ceiling keeps all of them well inside a thread's stack.
  static constexpr unsigned kNestingCeiling = 2048;

  QJJsonBase() = default;
  virtual ~QJJsonBase();
  QJJsonBase(const QJJsonBase&) = delete;
  QJJsonBase& operator=(const QJJsonBase&) = delete;

  // Empty when the last operation succeeded.
  const std::vector<plat::Error>& errorTrace() const noexcept { return errorTrace_; }
  void addErrorWithCode(int64_t code, std::string description);
  void clearErrorTrace();

  unsigned depth() const noexcept { return depth_; }
  // 0: no limit of the caller's (kNestingCeiling still applies).
  virtual unsigned maxDepth() const { return maxDepth_; }
  virtual void setMaxDepth(unsigned maxDepth) { maxDepth_ = maxDepth; }

 protected:
  // Enters one level of nesting; false, with error 7, when that is too deep.
  bool enterNesting();
  void leaveNesting() noexcept { --depth_; }
  void resetDepth() noexcept { depth_ = 0; }
  void setErrorTrace(const std::vector<plat::Error>& trace);

 private:
  std::vector<plat::Error> errorTrace_;
  unsigned depth_ = 0;
  unsigned maxDepth_ = kDefaultMaxDepth;
};

#pragma once
// Small models shared by the model-mapping tests.

#include <memory>

#include "music_tools/model/MDModel.h"

// name (copied text, refused when "invalid"), count (integer, negatives
// replaced by 0 in validation), a read-only stored text, a computed text
// (not a key), a weak peer, and a merge hook for count (adds).
class MDTestBase : public MDModel {
  MD_MODEL_CLASS
 public:
  MDValue name;
  int64_t count = 0;
  MDValue stored = "fixed";
  std::weak_ptr<MDModel> peer;
};

// Adds a URL and a list; version 1, secure coding.
class MDTestSub : public MDTestBase {
  MD_MODEL_CLASS
 public:
  MDValue homepage;
  MDValue items;
};

// A third level: a real number.
class MDTestSubSub : public MDTestSub {
  MD_MODEL_CLASS
 public:
  double level = 0.5;
};

// An untyped object property, which no secure archive can name classes for.
class MDTestBare : public MDModel {
  MD_MODEL_CLASS
 public:
  MDValue thing;
};

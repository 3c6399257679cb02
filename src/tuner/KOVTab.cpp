#include "tuner/KOVTab.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/PropertyList.h"
#include "tuner/KOVChordCalls.h"

namespace {

std::shared_ptr<KOVTab> gCurrentTab;  // main thread

// A number as the chart writes it: a number, or text that begins with one
// (anything else is 0).
double numberOf(const plat::Value& v) {
  if (v.isNumber()) return v.realValue();
  if (v.isString()) return std::strtod(v.stringValue().c_str(), nullptr);
  return 0;
}

int32_t leadingInteger(const std::string& text) {
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Without bound chord calls a name reads as written.
std::string transposed(const std::string& chord, int32_t semitones) {
  KOVChordCalls* calls = KOVChordCalls::shared();
  return calls ? calls->transpose(chord, semitones) : chord;
}

}  // namespace

std::shared_ptr<KOVTab> KOVTab::currentTab() { return gCurrentTab; }

void KOVTab::setCurrentTab(std::shared_ptr<KOVTab> tab) { gCurrentTab = std::move(tab); }

void KOVTab::emptyTab() { setCurrentTab(std::make_shared<KOVTab>()); }

bool KOVTab::loadTab(plat::Value data) {
  setCurrentTab(std::make_shared<KOVTab>(std::move(data)));
  return true;
}

bool KOVTab::openTab(const std::string& path) {
  plat::Value data = plat::readPropertyList(path);
  if (!data.isDictionary()) return false;
  return loadTab(std::move(data));
}

KOVTab::KOVTab(plat::Value data) : data_(std::move(data)) { prePressData(); }

void KOVTab::prePressData() {
  chordPoints_.clear();
  for (const auto& [beat, chord] : data_["chords"].dictionaryValue()) chordPoints_.push_back(beat);
  std::stable_sort(chordPoints_.begin(), chordPoints_.end(), [](const std::string& a, const std::string& b) {
    return std::strtof(a.c_str(), nullptr) < std::strtof(b.c_str(), nullptr);
  });

  tsBeat_ = tsNote_ = 0;
  const std::string& ts = data_["ts"].stringValue();
  const size_t slash = ts.find('/');
  if (slash != std::string::npos && ts.find('/', slash + 1) == std::string::npos) {
    tsBeat_ = leadingInteger(ts.substr(0, slash));
    tsNote_ = leadingInteger(ts.substr(slash + 1));
  }
  bars_ = tsBeat_ != 0 ? static_cast<int32_t>(numberOf(data_["blen"])) / tsBeat_ : 0;
  bpm_ = static_cast<float>(numberOf(data_["tempo"]));
  title_ = data_["displayname"].stringValue();
}

std::string KOVTab::getChordByBeatWithoutTranspose(float beat) const {
  if (chordPoints_.empty()) return "x";
  const plat::Value& chords = data_["chords"];
  for (size_t i = 0; i < chordPoints_.size(); ++i) {
    const float at = std::strtof(chordPoints_[i].c_str(), nullptr);
    if (at < beat) continue;
    // A beat before the first change takes the first chord.
    const size_t from = at == beat || i == 0 ? i : i - 1;
    return chords[chordPoints_[from]].stringValue();
  }
  return chords[chordPoints_.back()].stringValue();
}

std::string KOVTab::getChordByBeat(float beat) const {
  const std::string chord = getChordByBeatWithoutTranspose(beat);
  return transpose_ != 0 ? transposed(chord, transpose_) : chord;
}

std::vector<std::string> KOVTab::getRelatedChords() const {
  std::vector<std::string> related;
  const plat::Value& chords = data_["chords"];
  for (const std::string& point : chordPoints_) {
    std::string chord = transposed(chords[point].stringValue(), transpose_);
    if (std::find(related.begin(), related.end(), chord) == related.end()) related.push_back(std::move(chord));
  }
  return related;
}

std::string KOVTab::getKey() const { return transposed(data_["key"].stringValue(), transpose_); }

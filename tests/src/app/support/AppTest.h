#pragma once
// A fixture for the application core: a fresh home in a temporary directory
// (so empty user defaults and no Documents table), and a bundle made of
// copies of the repository's tables, which a test may replace one by one
// before calling reload().

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/Value.h"

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces a bundle table (name without ".plist").
  void setBundleTable(const std::string& name, const plat::Value& table);
  // Reloads every table, as at start-up.
  void reload();

  std::filesystem::path home_;
  std::filesystem::path bundle_;
  std::filesystem::path documentsTable() const { return home_ / "Documents" / "TemperamentTable.plist"; }
};

// The bytes of a file ("" when missing).
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

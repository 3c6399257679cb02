/*
 * Tests the loader that opens libraries at run time and the wrappers that call through it: SQLite,
 * random bytes, system sounds and 3D transforms. A library is tried once and the outcome is kept,
 * whether it loaded or failed, so many calls leave a single log line. When SQLite cannot be
 * loaded, its wrappers return an error or an empty value instead of calling a function that is not
 * there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/SystemSoundService.h"
#include "plaza/core/PZDynamicFrameworkLoader.h"
#include "plaza/core/PZDynamicSqlite.h"
#include "support/PlazaFixture.h"

namespace {

struct PZDynamicFrameworkLoaderTest : plazatest::PlazaFixture {
  void SetUp() override {
    PlazaFixture::SetUp();
    // Other tests of this program open SQLite too; each test here starts
    // from a loader that has opened nothing.
    PZDynamicFrameworkLoader::resetForTesting();
    // The tests count the loader's log lines, which need this logging behavior to be on.
    PZSettings::setLoggingBehavior(std::set<std::string>{"informational"});
  }
  // Counts lines equal to the whole text, not lines that merely contain it.
  size_t logged(const std::string& line) {
    const auto lines = log.lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
};

TEST_F(PZDynamicFrameworkLoaderTest, SqliteIsOpenedOnceAndWorksThroughTheWrappers) {
  ASSERT_EQ(PZDynamicFrameworkLoader::sqlitePath(), "libsqlite3.so.0");
  sqlite3* db = nullptr;
  ASSERT_EQ(PZDynamicSqlite3OpenV2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  ASSERT_EQ(PZDynamicSqlite3Exec(db, "CREATE TABLE t (name TEXT, n INTEGER, x REAL)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(PZDynamicSqlite3PrepareV2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr), SQLITE_OK);
  // Parameters are numbered from 1, while result columns below are numbered from 0.
  // SQLITE_TRANSIENT has SQLite copy the text, so the caller's buffer need not outlive the call.
  EXPECT_EQ(PZDynamicSqlite3BindText(insert, 1, "key", -1, SQLITE_TRANSIENT), SQLITE_OK);
  EXPECT_EQ(PZDynamicSqlite3BindInt(insert, 2, 7), SQLITE_OK);
  EXPECT_EQ(PZDynamicSqlite3BindDouble(insert, 3, 2.5), SQLITE_OK);
  EXPECT_EQ(PZDynamicSqlite3Step(insert), SQLITE_DONE);
  EXPECT_EQ(PZDynamicSqlite3Reset(insert), SQLITE_OK);
  EXPECT_EQ(PZDynamicSqlite3Finalize(insert), SQLITE_OK);

  sqlite3_stmt* select = nullptr;
  ASSERT_EQ(PZDynamicSqlite3PrepareV2(db, "SELECT name, n, x FROM t", -1, &select, nullptr), SQLITE_OK);
  ASSERT_EQ(PZDynamicSqlite3Step(select), SQLITE_ROW);
  // The text belongs to the statement and has to be read before the next step, reset or finalize.
  EXPECT_STREQ(reinterpret_cast<const char*>(PZDynamicSqlite3ColumnText(select, 0)), "key");
  EXPECT_EQ(PZDynamicSqlite3ColumnInt(select, 1), 7);
  EXPECT_EQ(PZDynamicSqlite3ColumnDouble(select, 2), 2.5);
  EXPECT_EQ(PZDynamicSqlite3Finalize(select), SQLITE_OK);

  EXPECT_EQ(PZDynamicSqlite3Exec(db, "NOT SQL", nullptr, nullptr, nullptr), SQLITE_ERROR);
  // The message is kept on the connection, so it is read before the close and before another call
  // can replace it.
  EXPECT_NE(std::string(PZDynamicSqlite3Errmsg(db)).find("syntax error"), std::string::npos);
  EXPECT_EQ(PZDynamicSqlite3Close(db), SQLITE_OK);

  EXPECT_EQ(logged("PZSDKLog: Dynamically loaded library at libsqlite3.so.0"), 1u);
  // All the wrapper calls above shared one load, and nothing else was logged.
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(PZDynamicFrameworkLoaderTest, AMissingLibraryIsLoggedOnceAndNeverRetried) {
  const std::string failed =
      "PZSDKLog: Failed to load library at /System/Library/Frameworks/"
      "NoSuchKit.framework/NoSuchKit";
  // Four lookups through three different functions meet the same missing library. Each gives an
  // empty answer, but only the first attempt is logged.
  EXPECT_EQ(PZDynamicFrameworkLoader::loadSymbol("Anything", "NoSuchKit"), nullptr);
  EXPECT_EQ(PZDynamicFrameworkLoader::loadClass("NoClass", "NoSuchKit"), nullptr);
  EXPECT_FALSE(PZDynamicFrameworkLoader::loadStringConstant("NoConstant", "NoSuchKit"));
  EXPECT_EQ(PZDynamicFrameworkLoader::loadSymbol("Anything", "NoSuchKit"), nullptr);
  EXPECT_EQ(logged(failed), 1u);
  EXPECT_EQ(log.lines().size(), 1u);

  // The platform frameworks are not here: their callers see "unavailable".
  EXPECT_EQ(PZDynamicFrameworkLoader::loadClass("ACAccountStore", "Accounts"), nullptr);
  EXPECT_EQ(PZDynamicFrameworkLoader::loadClass("ASIdentifierManager", "AdSupport"), nullptr);
}

TEST_F(PZDynamicFrameworkLoaderTest, WrappersAnswerAnErrorInsteadOfCallingAMissingFunction) {
  PZDynamicFrameworkLoader::setSqlitePath("libno-such-sqlite.so.0");
  // Starts from a non-null value that is never dereferenced, so the null seen afterwards shows
  // that the wrapper cleared the output itself. The statement below is set up the same way.
  sqlite3* db = reinterpret_cast<sqlite3*>(this);
  EXPECT_EQ(PZDynamicSqlite3OpenV2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_ERROR);
  EXPECT_EQ(db, nullptr);
  sqlite3_stmt* statement = reinterpret_cast<sqlite3_stmt*>(this);
  EXPECT_EQ(PZDynamicSqlite3PrepareV2(nullptr, "SELECT 1", -1, &statement, nullptr), SQLITE_ERROR);
  EXPECT_EQ(statement, nullptr);
  EXPECT_EQ(PZDynamicSqlite3Exec(nullptr, "SELECT 1", nullptr, nullptr, nullptr), SQLITE_ERROR);
  EXPECT_EQ(PZDynamicSqlite3Step(nullptr), SQLITE_ERROR);
  EXPECT_EQ(PZDynamicSqlite3BindInt(nullptr, 1, 1), SQLITE_ERROR);
  // Wrappers that have no status to return answer with null, zero or a fixed message.
  EXPECT_EQ(PZDynamicSqlite3ColumnText(nullptr, 0), nullptr);
  EXPECT_EQ(PZDynamicSqlite3ColumnInt(nullptr, 0), 0);
  EXPECT_STREQ(PZDynamicSqlite3Errmsg(nullptr), "The SQLite library is not available.");
  EXPECT_EQ(PZDynamicSqlite3Close(nullptr), SQLITE_ERROR);
  // Puts the usual path back before the remaining checks, so the missing library's name does not
  // stay set.
  PZDynamicFrameworkLoader::setSqlitePath("libsqlite3.so.0");
  EXPECT_EQ(logged("PZSDKLog: Failed to load library at libno-such-sqlite.so.0"), 1u);

  uint8_t random[32] = {};
  // Zero is the success status; the bytes themselves are not checked.
  EXPECT_EQ(PZDynamicSecRandomCopyBytes(PZDynamicFrameworkLoader::loadkSecRandomDefault(), sizeof random, random), 0);
}

TEST_F(PZDynamicFrameworkLoaderTest, SoundWrappersMakePlayAndDisposeSystemSounds) {
  ASSERT_EQ(plat::AudioBackend::select({}), noErr);  // manual: plays are recorded
  plat::SystemSoundService& service = plat::SystemSoundService::shared();
  // The service is shared by the whole process, so plays recorded earlier must not show up in the
  // list compared below.
  service.clearPlayedSounds();
  // A silent 16-bit mono WAV of 64 frames.
  std::string wav("RIFF\x84\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data\x80\0\0\0",
                  44);
  wav.append(128, '\0');
  const std::string path = dir / "tick.wav";
  testsupport::writeFile(path, wav);

  uint32_t id = 0;
  ASSERT_EQ(PZDynamicAudioServicesCreateSystemSoundID(path, &id), 0);
  EXPECT_NE(id, 0u);
  // An arbitrary nonzero value, to show that a failed creation leaves the output untouched.
  uint32_t unchanged = 77;
  EXPECT_NE(PZDynamicAudioServicesCreateSystemSoundID(dir / "missing.wav", &unchanged), 0);
  EXPECT_EQ(unchanged, 77u);

  PZDynamicAudioServicesPlaySystemSound(id);
  PZDynamicAudioServicesPlaySystemSound(0);  // names no sound
  // Only the real sound is recorded; playing 0 adds nothing.
  EXPECT_EQ(service.playedSounds(), (std::vector<plat::SystemSoundService::PlayedSound>{{id, path}}));
  EXPECT_EQ(PZDynamicAudioServicesDisposeSystemSoundID(id), 0);
  // The id stopped being valid with the first dispose, so the second one is refused.
  EXPECT_EQ(PZDynamicAudioServicesDisposeSystemSoundID(id), plat::kAudioServicesBadSpecifierError);
  service.clearPlayedSounds();
}

// Points have only x and y, so the third factor or offset has no effect on the results.
TEST_F(PZDynamicFrameworkLoaderTest, TransformWrappersWorkInThePlaneAndConcatenateInOrder) {
  const plat::CGPoint p{1, 1};
  EXPECT_EQ(PZDynamicCATransform3DMakeScale(2, 3, 4).apply(p), (plat::CGPoint{2, 3}));
  EXPECT_EQ(PZDynamicCATransform3DMakeTranslation(5, 6, 7).apply(p), (plat::CGPoint{6, 7}));
  const auto scale = PZDynamicCATransform3DMakeScale(2, 2, 1);
  const auto shift = PZDynamicCATransform3DMakeTranslation(10, 0, 0);
  // The first transform applies first.
  EXPECT_EQ(PZDynamicCATransform3DConcat(scale, shift).apply(p), (plat::CGPoint{12, 2}));
  EXPECT_EQ(PZDynamicCATransform3DConcat(shift, scale).apply(p), (plat::CGPoint{22, 2}));
}

}  // namespace

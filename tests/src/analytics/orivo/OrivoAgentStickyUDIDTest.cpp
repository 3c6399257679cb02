/*
 * Checks how an identifier is chosen and kept across a record in the user defaults, numbered slots
 * shared between applications, and a cached value. The table test rebuilds the store for each row,
 * and the tests after it follow the cache and opting out within one process. The last group runs a
 * separate program several times over one slot store and compares what the runs print, to show
 * that they settle on the same identifier while each home takes a slot of its own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/KeyedArchive.h"
#include "foundation/UserDefaults.h"
#include "analytics/orivo/OrivoAgentStickyUDID.h"
#include "support/StickyUDIDFixture.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

using plat::Value;
using Dict = Value::Dictionary;

// Both constants are valid identifiers of 40 hex digits, and kB sorts after kA, which the row with
// equal counts relies on.
const std::string kA = std::string(39, 'a') + "1";
const std::string kB = std::string(39, 'b') + "2";
const std::string kZeros(40, '0');
const std::regex kIdentifier("[0-9a-f]{40}");
const Value kWhen = Value(Value::Date(std::chrono::seconds(1'700'000'000)));

Value slotHolding(const std::string& identifier, const std::string& app = "other-app") {
  return Dict{{"StickyUDID", identifier}, {"StickyUDID_appUID", app}};
}

// A readable archive whose root is an object and not a plain dictionary. A slot holding it must
// count as free although it contains the right key.
std::string archivedObject() {
  plat::KeyedArchiver archiver;
  archiver.encodeObject("root", plat::ArchivedObject{"Record", {{"StickyUDID", Value(kA)}}});
  return archiver.finishEncoding();
}

class OrivoAgentStickyUDIDTest : public oriotest::StickyUDIDFixture {};

TEST_F(OrivoAgentStickyUDIDTest, ValueFromRecordAndSlots) {
  // In these rows the code is 0 on success, 1 when opted out, and 2 where the local record and the
  // slots disagree. The slot taken is the lowest free one: with 0 to 3 in use it is 4, and a slot
  // with unreadable bytes counts as free. An opted-out application still takes its slot, though
  // the caller gets zeros.
  struct Case {
    const char* name;
    Value record;                         // null: none
    std::map<int, Value> slots;           // dictionaries
    std::map<int, std::string> rawSlots;  // bytes that are no slot dictionary
    std::string identifier;               // empty: a fresh one
    int64_t code;
    int ownSlot;  // the slot written with the record; -1: none
  } cases[] = {
      {"empty store", {}, {}, {}, "", 0, 0},
      {"most frequent wins",
       {},
       {{0, slotHolding(kA)}, {1, slotHolding(kB)}, {2, slotHolding(kA)}, {3, slotHolding(kA)}},
       {},
       kA,
       0,
       4},
      {"equal counts: greatest wins", {}, {{0, slotHolding(kB)}, {1, slotHolding(kA)}}, {}, kB, 0, 2},
      {"local record wins over the slots, reported",
       Dict{{"StickyUDID", kA}, {"StickyUDID_slot", "elsewhere"}},
       {{0, slotHolding(kB)}, {1, slotHolding(kB)}},
       {},
       kA,
       2,
       -1},
      {"opted out", Dict{{"StickyUDID", kA}, {"StickyUDID_optOutTS", kWhen}}, {}, {}, kZeros, 1, 0},
      {"garbage and foreign archives are free",
       {},
       {{2, slotHolding(kA)}},
       {{0, "garbage"}, {1, archivedObject()}},
       kA,
       0,
       0},
      {"a record that is no dictionary is replaced", Value("junk"), {{0, slotHolding(kA)}}, {}, kA, 0, 1},
      {"a record without identifier takes one",
       Dict{{"StickyUDID_appUID", "me"}},
       {{0, slotHolding(kA)}},
       {},
       kA,
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture has already set itself up once for the whole test. Each row ends that state,
    // deletes the home and the slots, and sets up again, so that no record or slot of the row
    // before takes part in the choice.
    TearDown();
    std::filesystem::remove_all(dir_ / "home");
    std::filesystem::remove_all(slotsDirectory());
    SetUp();
    if (!c.record.isNull()) plat::UserDefaults::standardUserDefaults().setObject(c.record, "StickyUDID");
    for (const auto& [slot, dict] : c.slots) writeSlot(slot, dict);
    for (const auto& [slot, bytes] : c.rawSlots) writeSlotBytes(slot, bytes);

    // The error is filled in on success too, with the domain and code 0.
    plat::Error error;
    const std::string identifier = OrivoAgentStickyUDID::valueWithError(&error);
    EXPECT_EQ(error.domain(), kOrivoStickyUDIDDomain);
    EXPECT_EQ(error.code(), c.code);
    if (c.identifier.empty()) {
      EXPECT_TRUE(std::regex_match(identifier, kIdentifier)) << identifier;
    } else {
      EXPECT_EQ(identifier, c.identifier);
    }
    const Value record = localRecord();
    ASSERT_TRUE(record.isDictionary());
    const std::string stored = record["StickyUDID"].stringValue();
    // When opted out, the caller gets zeros while the record keeps the real identifier, so the two
    // differ.
    if (c.code != 1) {
      EXPECT_EQ(stored, identifier);
    }
    if (c.ownSlot >= 0) {
      EXPECT_EQ(record["StickyUDID_slot"], Value(slotName(c.ownSlot)));
      const Value slot = readSlot(c.ownSlot);
      // The slot must mirror the record, or other applications would count a different identifier
      // from the one in use here.
      for (const char* key : {"StickyUDID", "StickyUDID_appUID", "StickyUDID_slot"})
        EXPECT_EQ(slot[key], record[key]) << key;
      // Only the kind is compared: either both hold a creation date or neither does.
      EXPECT_EQ(slot["StickyUDID_createdTS"].isDate(), record["StickyUDID_createdTS"].isDate());
    }
  }
}

TEST_F(OrivoAgentStickyUDIDTest, MessagesAndTheCache) {
  plat::UserDefaults::standardUserDefaults().setObject(Dict{{"StickyUDID", kA}, {"StickyUDID_optOutTS", kWhen}},
                                                       "StickyUDID");
  plat::UserDefaults::standardUserDefaults().setString("install-1", "StickyUDID_appUID");
  plat::Error error;
  EXPECT_EQ(OrivoAgentStickyUDID::valueWithError(&error), kZeros);
  EXPECT_EQ(error.userInfo()["description"],
            Value("Application with unique id install-1 is opted-out from StickyUDID as of 2023-11-14 22:13:20 +0000"));

  // The record below is replaced directly in the defaults, so the cache must be dropped for the
  // next call to read it.
  OrivoAgentStickyUDID::resetCacheForTesting();
  plat::UserDefaults::standardUserDefaults().setObject(Dict{{"StickyUDID", kA}}, "StickyUDID");
  EXPECT_EQ(OrivoAgentStickyUDID::valueWithError(&error), kA);
  EXPECT_EQ(error.userInfo()["description"], Value("StickyUDID succesfully retrieved"));

  writeSlot(5, slotHolding(kB));  // not seen again: the value is cached
  EXPECT_EQ(OrivoAgentStickyUDID::valueWithError(&error), kA);
  EXPECT_EQ(error.code(), 0);
  // A cached answer also has code 0, so only the description tells it from a fresh read.
  EXPECT_EQ(error.userInfo()["description"], Value("StickyUDID in cache from first call"));
}

TEST_F(OrivoAgentStickyUDIDTest, OptingOutAfterAFirstValueTakesEffectAtOnce) {
  const std::string identifier = OrivoAgentStickyUDID::value();
  // Taken before opting out, to compare with the slot afterwards.
  const Value slot = readSlot(0);
  OrivoAgentStickyUDID::setOptOut(true);
  EXPECT_EQ(OrivoAgentStickyUDID::value(), kZeros);
  EXPECT_TRUE(localRecord()["StickyUDID_optOutTS"].isDate());
  EXPECT_EQ(readSlot(0), slot);  // the slots are not touched
  OrivoAgentStickyUDID::setOptOut(false);
  // The record kept the identifier while opted out, so opting in again brings back the same one,
  // and the time stamp entry is removed altogether.
  EXPECT_EQ(OrivoAgentStickyUDID::value(), identifier);
  EXPECT_FALSE(localRecord().find("StickyUDID_optOutTS"));
}

TEST(OrivoAgentStickyUDID, FreshIdentifiers) {
  const std::string a = OrivoAgentStickyUDID::generateFreshStickyUDID();
  EXPECT_TRUE(std::regex_match(a, kIdentifier)) << a;
  EXPECT_NE(a, OrivoAgentStickyUDID::generateFreshStickyUDID());
}

// Separate programs, each with its own application home, one slot store.
class StickyUDIDPrograms : public oriotest::StickyUDIDFixture {
 protected:
  // One started program and the two pipe ends the test holds for it. The caller closes the gate
  // before calling finish, which reads until the program ends its output and would otherwise wait
  // for a program that is itself still waiting.
  struct Run {
    pid_t pid = -1;
    int gate = -1;  // closing it lets the program go
    int output = -1;
  };
  // A program that prints nothing leaves the code at -1, so it cannot pass for a success.
  struct Result {
    std::string identifier;
    int code = -1;
    std::string slot;
  };

  Run start(int index) {
    int in[2];
    int out[2];
    // Close-on-exec keeps a program from inheriting the gates of others started before it. With
    // such a copy open, closing the gate here would not end the other program's input. The copies
    // made by dup2 below do not carry the flag, so standard input and output stay open.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      // Inherited settings are left out, so that the two added below are the only ones of their
      // name.
      if (!entry.starts_with("ZELVO_HOME=") && !entry.starts_with("ZELVO_SLOTS_DIR=")) variables.emplace_back(entry);
    }
    variables.push_back("ZELVO_HOME=" + dir_ / ("app" + std::to_string(index)));
    variables.push_back("ZELVO_SLOTS_DIR=" + slotsDirectory());
    // The pointers refer to the strings' own buffers, so the list is built only once `variables`
    // has stopped growing, since a reallocation could move them.
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = STICKYUDID_TEST_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    Run run;
    EXPECT_EQ(posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. If it kept the write end of the output, the read loop
    // in finish would never see the end of the file.
    close(in[0]);
    close(out[1]);
    run.gate = in[1];
    run.output = out[0];
    return run;
  }

  // Reads everything before waiting for the exit, since a program blocked on a full pipe would
  // never end. The output is three fields separated by white space: identifier, code and slot
  // name.
  static Result finish(Run& run) {
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(run.output, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(run.output);
    int status = 0;
    waitpid(run.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    Result result;
    std::istringstream(text) >> result.identifier >> result.code >> result.slot;
    return result;
  }
};

TEST_F(StickyUDIDPrograms, RunInTurnTheyAgreeFromDifferentSlots) {
  std::vector<Result> results;
  for (int i = 0; i < 3; ++i) {
    Run run = start(i);
    // Each program is released and finished before the next starts, so a later one finds the slots
    // of those before it.
    close(run.gate);
    results.push_back(finish(run));
  }
  // It has the same home as the first run, so it must find its own record and keep slot 0, which
  // is what 3 % 3 gives below.
  Run again = start(0);  // the first program, once more
  close(again.gate);
  results.push_back(finish(again));
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::regex_match(results[i].identifier, kIdentifier)) << results[i].identifier;
    EXPECT_EQ(results[i].identifier, results[0].identifier) << i;
    EXPECT_EQ(results[i].code, 0) << i;
    EXPECT_EQ(results[i].slot, slotName(i % 3)) << i;
  }
}

TEST_F(StickyUDIDPrograms, StartedTogetherOnAnEmptyStoreTheyAgree) {
  constexpr int kPrograms = 8;
  std::vector<Run> runs;
  // All the programs are started before any gate is closed, so that they reach the empty store at
  // about the same time.
  for (int i = 0; i < kPrograms; ++i) runs.push_back(start(i));
  for (Run& run : runs) close(run.gate);
  std::set<std::string> identifiers;
  std::set<std::string> slots;
  for (Run& run : runs) {
    const Result result = finish(run);
    identifiers.insert(result.identifier);
    slots.insert(result.slot);
  }
  EXPECT_EQ(identifiers.size(), 1u);
  EXPECT_EQ(slots.size(), static_cast<size_t>(kPrograms));  // each took its own
  // Eight programs taking slots from 0 upwards leave the last one in slot 7, holding the common
  // identifier.
  EXPECT_EQ(readSlot(kPrograms - 1)["StickyUDID"], Value(*identifiers.begin()));
}

}  // namespace

/*
 * Drives the voice manager, which files voices in slots counted from 1 and uses 0 for no voice. A
 * load first looks for the same path text and load type, then checks the file as a data base, and
 * only then calls the builder, whose voice goes into the lowest free slot and becomes the default.
 * Most tests use small containers and a counting builder to see whether a build took place; the
 * search tests load full voices through an engine. Log lines are checked where the answer alone
 * does not show which path was taken.
 */
#include "engine/eng_voice_manager.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/qndren_internal.h"
#include "tests/common/log_capture.h"
#include "tests/engine/engine_fixture.h"
#include "tests/textdata/tpdb_fixture.h"

namespace {

using qn::eng::VoiceManager;
using qn::test::capture_log;
using qn::test::line_of;
using qn::test::ScopedLogLevel;
using enginetest::TP_ONLY;

// A small data base container of our own writer, standing for a voice file.
struct VoiceFile {
  // The tests declare the voice file before the manager, so the file object outlives the manager
  // that loads it.
  qntest::TempFile file{"vmvoice"};
  // A single entry makes a valid container. It holds no unit-selection voice, which is why the
  // tests load it as TP_ONLY.
  VoiceFile() { tpdbtest::build(file.path, {{"TPOBJ_CONFIG:DEFAULT", "<config/>"}}); }
  const std::string &path() const { return file.path; }
};

// A manager whose builder is the engine's own, counted, and which remembers the data base each
// build was handed.
struct CountingManager {
  VoiceManager manager;
  // Calls of the builder, including those that give no voice.
  int builds = 0;
  // Kept for comparing pointers only. The data bases are not owned here, and an entry may dangle
  // once its voice has been unloaded.
  std::vector<QNTP_tpdb *> handed;
  CountingManager() {
    // The builder captures this object's address, so a CountingManager must stay where it was
    // made; a copy would go on counting in the original.
    manager.set_loader([this](QNTP_tpdb *tpdb, const std::string &config, const std::string &path,
                              int32_t load_type) {
      // Counted before the build, so that a failed attempt shows up too.
      ++builds;
      handed.push_back(tpdb);
      return qn::eng::load_voice_from_tpdb(tpdb, config.c_str(), path.c_str(), load_type);
    });
  }
};

TEST(EngVoiceManager, AFreshManagerHoldsNoVoice) {
  std::string log = capture_log("ENG=trace", [] {
    // The manager is made inside the capture because its creation message is one of the lines
    // checked.
    VoiceManager m;
    EXPECT_EQ(m.count(), 0);
    EXPECT_EQ(m.max_index(), 0);
    EXPECT_EQ(m.default_voice(), 0);
    EXPECT_FALSE(m.is_valid_index(0));
    EXPECT_FALSE(m.is_valid_index(-1));
    EXPECT_FALSE(m.get_voice(0));
    EXPECT_FALSE(m.get_voice(1));
    EXPECT_FALSE(m.get_voice(-3));
    // The answer of unload_voice is the number of voices still loaded, which is 0 here.
    EXPECT_EQ(m.unload_voice(1), 0);
    // Without any search term the default is returned, and an empty manager's default is 0. The
    // next search has a term and reaches 0 by finding no match, as the two log lines show.
    EXPECT_EQ(m.search("", "", "", 0), 0);
    EXPECT_EQ(m.search("en", "", "", 0), 0);
  });
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "debug", "created voice manager")), std::string::npos);
  // Index 0 is treated as an unloaded voice and logged at debug level, while 1 and -3 are out of
  // range and give warnings.
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "debug", "voice index 0 has been unloaded, returning null")),
            std::string::npos);
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "warning", "voice index 1 is out of range.")), std::string::npos);
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "warning", "voice index -3 is out of range.")), std::string::npos);
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "warning", "no voice at 1 to unload.")), std::string::npos);
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "debug", "no search terms specified, returning default.")),
            std::string::npos);
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "warning", "could not find matching voice for 'en' '' '' '0'")),
            std::string::npos);
}

TEST(EngVoiceManager, AFileLoadedAgainWithItsLoadTypeIsReusedAndBuiltOnce) {
  VoiceFile a;
  CountingManager m;
  int32_t first = m.manager.load_voice(a.path(), "", TP_ONLY);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(m.manager.load_voice(a.path(), "", TP_ONLY), 1);
  // The config path is not part of the identity: the voice already loaded is returned, and the
  // other config is not read by the builder.
  EXPECT_EQ(m.manager.load_voice(a.path(), "/some/other/config.xml", TP_ONLY), 1);
  EXPECT_EQ(m.builds, 1);
  EXPECT_EQ(m.manager.count(), 1);
  // Another spelling of the same file is another identity.
  EXPECT_EQ(m.manager.load_voice(enginetest::other_spelling(a.path()), "", TP_ONLY), 2);
  EXPECT_EQ(m.builds, 2);
  EXPECT_EQ(m.manager.count(), 2);
  EXPECT_NE(m.manager.get_voice(1), m.manager.get_voice(2));
}

// The file is not opened a second time for the build. The handle that passed the check is handed
// to the builder and ends up in the voice.
TEST(EngVoiceManager, TheCheckedDataBaseIsTheOneTheVoiceKeeps) {
  VoiceFile a;
  CountingManager m;
  ASSERT_EQ(m.manager.load_voice(a.path(), "", TP_ONLY), 1);
  ASSERT_EQ(m.handed.size(), 1u);
  ASSERT_NE(m.handed[0], nullptr);
  EXPECT_STREQ(QNTP_tpdb_filename(m.handed[0]), a.path().c_str());
  EXPECT_EQ(m.manager.get_voice(1)->tpdb, m.handed[0]);
}

TEST(EngVoiceManager, SlotsAreReusedLowestFirstAndTheLastLoadIsTheDefault) {
  VoiceFile a, b, c, d;
  CountingManager m;
  VoiceManager &vm = m.manager;
  EXPECT_EQ(vm.load_voice(a.path(), "", TP_ONLY), 1);
  EXPECT_EQ(vm.load_voice(b.path(), "", TP_ONLY), 2);
  EXPECT_EQ(vm.load_voice(c.path(), "", TP_ONLY), 3);
  EXPECT_EQ(vm.default_voice(), 3);
  // The 2 returned is the count of voices left, slots 1 and 3, and only by chance the index
  // unloaded.
  EXPECT_EQ(vm.unload_voice(2), 2);
  EXPECT_FALSE(vm.is_valid_index(2));
  // The highest loaded slot is still 3; a gap below it does not lower the maximum.
  EXPECT_EQ(vm.max_index(), 3);
  // The new voice fills the gap at 2 and becomes the default, although slot 3 is higher.
  EXPECT_EQ(vm.load_voice(d.path(), "", TP_ONLY), 2);
  EXPECT_EQ(vm.max_index(), 3);
  EXPECT_EQ(vm.default_voice(), 2);
  // A reused load moves the default too.
  EXPECT_EQ(vm.load_voice(a.path(), "", TP_ONLY), 1);
  EXPECT_EQ(vm.default_voice(), 1);
  // Unloading the top slot lowers the maximum to 2. The default stays at 1, since that voice is
  // still loaded.
  EXPECT_EQ(vm.unload_voice(3), 2);
  EXPECT_EQ(vm.max_index(), 2);
  EXPECT_EQ(vm.unload_voice(1), 1);
  // The default falls back to the highest loaded slot once the last index is unloaded.
  EXPECT_EQ(vm.default_voice(), 2);
  // A search without terms must give the same fallback as default_voice.
  EXPECT_EQ(vm.search("", "", "", 0), 2);
  // Loading an unloaded file again builds a new voice into the first free slot.
  int builds = m.builds;
  EXPECT_EQ(vm.load_voice(a.path(), "", TP_ONLY), 1);
  EXPECT_EQ(m.builds, builds + 1);
  EXPECT_EQ(vm.count(), 2);
}

// The load type is part of the identity beside the path, so the same path with types 2 and 4 gives
// two voices.
TEST(EngVoiceManager, OneFileUnderTwoLoadTypesFillsTwoSlots) {
  VoiceFile a;
  CountingManager m;
  // The test builder accepts any load type as text-processing data, as a file with a
  // unit-selection voice would load under either.
  m.manager.set_loader([&](QNTP_tpdb *tpdb, const std::string &config, const std::string &path,
                           int32_t) {
    ++m.builds;
    return qn::eng::load_voice_from_tpdb(tpdb, config.c_str(), path.c_str(), TP_ONLY);
  });
  EXPECT_EQ(m.manager.load_voice(a.path(), "", 2), 1);
  EXPECT_EQ(m.manager.load_voice(a.path(), "", 4), 2);
  EXPECT_EQ(m.manager.load_voice(a.path(), "", 2), 1);
  EXPECT_EQ(m.builds, 2);
  // Unloading one load type leaves the other's identity in place.
  m.manager.unload_voice(1);
  // Type 4 is still found in slot 2 without a build. Type 2 was unloaded, so the next line builds
  // it anew into the free slot 1, which makes three builds in all.
  EXPECT_EQ(m.manager.load_voice(a.path(), "", 4), 2);
  EXPECT_EQ(m.manager.load_voice(a.path(), "", 2), 1);
  EXPECT_EQ(m.builds, 3);
}

// The manager shares ownership with whoever called get_voice, so unloading gives up only the
// manager's part.
TEST(EngVoiceManager, AVoiceStaysAliveForItsHolderAfterUnloading) {
  VoiceFile a;
  CountingManager m;
  ASSERT_EQ(m.manager.load_voice(a.path(), "", TP_ONLY), 1);
  VoiceManager::VoicePtr held = m.manager.get_voice(1);
  EXPECT_EQ(m.manager.unload_voice(1), 0);
  EXPECT_FALSE(m.manager.get_voice(1));
  ASSERT_TRUE(held);
  // Reads through the held voice's data base, which must not have been closed by the unloading.
  EXPECT_STREQ(QNTP_tpdb_filename(held->tpdb), a.path().c_str());
}

TEST(EngVoiceManager, FilesThatAreNoDataBaseAreRefusedBeforeAnyVoiceIsBuilt) {
  VoiceFile good;
  // The damaged cases start from a good file and change one place each, so each refusal has a
  // single cause.
  std::string bytes = qntest::read_file(good.path());
  // The cases below write at offset 29 and take the first 40 bytes; a shorter file would turn them
  // into something else.
  ASSERT_GT(bytes.size(), 40u);
  std::string bad_magic = bytes;
  bad_magic[0] = 'X';
  std::string bad_header = bytes;
  tpdbtest::put_u32(bad_header, 29, 0x7fffffffu);  // a header longer than the file
  std::string bad_index = bytes.substr(0, bytes.size() - 3);
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"plain text", "hello, this is not a voice\n"},
      {"magic only", "QUENDARI TPDATABASE v 1.0"},
      {"wrong magic", bad_magic},
      {"header past the end", bad_header},
      {"index cut short", bad_index},
      {"first 40 bytes", bytes.substr(0, 40)},
  };
  for (const auto &c : cases) {
    qntest::TempFile file("vmbad");
    ASSERT_TRUE(qntest::write_file(file.path, c.bytes));
    // Starts at -1, so the 0 checked below must come from load_voice.
    int32_t index = -1;
    // Made on the heap so that its creation and load fall inside the capture while its counters
    // can still be read afterwards; each round deletes its own.
    CountingManager *m = nullptr;
    std::string log = capture_log("ENG=info", [&] {
      m = new CountingManager;
      index = m->manager.load_voice(file.path, "", TP_ONLY);
    });
    EXPECT_EQ(index, 0) << c.what;
    // The refusal has to come from the check, before the builder is called.
    EXPECT_EQ(m->builds, 0) << c.what;
    EXPECT_EQ(m->manager.count(), 0) << c.what;
    EXPECT_NE(log.find(line_of("ENG.VoiceManager", "error", "voice file was invalid")), std::string::npos)
        << c.what << "\n" << log;
    delete m;
  }
  CountingManager m;
  EXPECT_EQ(m.manager.load_voice("/nonexistent/qn_voice.tpdb", "", TP_ONLY), 0);
  EXPECT_EQ(m.builds, 0);
}

// The container itself is sound, so the check passes and the builder runs. Its failure must then
// leave no slot taken and no default set.
TEST(EngVoiceManager, AVoiceThatFailsToBuildIsNotFiled) {
  VoiceFile a;
  int32_t index = -1;
  std::string log = capture_log("ENG=debug", [&] {
    CountingManager m;
    // A data base without a unit-selection voice, asked for one.
    index = m.manager.load_voice(a.path(), "", 0);
    EXPECT_EQ(m.builds, 1);
    EXPECT_EQ(m.manager.count(), 0);
    EXPECT_EQ(m.manager.default_voice(), 0);
  });
  EXPECT_EQ(index, 0);
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "debug", "voice passed integrity check")), std::string::npos)
      << log;
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "error", "could not load voice from: " + a.path())),
            std::string::npos)
      << log;
}

TEST(EngVoiceManager, LoadingLogsThePathTheIdentifierAndTheSlot) {
  VoiceFile a;
  std::string log = capture_log("ENG=info", [&] {
    // No builder is set here, so this also covers the manager's built-in one.
    VoiceManager m;
    ASSERT_EQ(m.load_voice(a.path(), "", TP_ONLY), 1);
    EXPECT_EQ(m.unload_voice(1), 0);
  });
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "info", "loading voice from: " + a.path())), std::string::npos);
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "info",
                             "file identifier is: " + qn::eng::VoiceFileIdentifier(a.path()).hex())),
            std::string::npos);
  // The config in the container gives no name, so the quotes are empty.
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "info", "finished loading '' at index 1")), std::string::npos);
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "info", "unloading voice 1")), std::string::npos);
  // Below the level nothing is written.
  std::string quiet = capture_log(nullptr, [&] {
    VoiceManager m;
    m.load_voice(a.path(), "", TP_ONLY);
  });
  EXPECT_EQ(quiet.find("ENG.VoiceManager"), std::string::npos);
}

TEST(EngVoiceManager, SearchScoresNameOverCountryOverRateWithinTheLanguage) {
  QN_REQUIRE_EN_TPDB();
  enginetest::UselEngine t;
  ASSERT_EQ(t.load(0, {"anna", "en", "US", "22050"}), 1);
  ASSERT_EQ(t.load(1, {"beth", "en", "GB", "16000"}), 2);
  const VoiceManager &vm = t.engine->voices;
  // Some rows decide between terms. For en, GB and anna, slot 1 wins because the name outweighs
  // the country; for en, US and 16000, slot 1 wins because the country outweighs the rate. Where
  // both voices fit equally well, the answer is 2. For de, slot 1 fits in country, name and rate
  // and is still refused, since a language that does not match rules a voice out. Upper and lower
  // case make no difference.
  const struct {
    const char *language, *country, *name;
    int32_t rate, expected;
  } cases[] = {
      {"en", "GB", "", 0, 2},   {"en", "", "anna", 0, 1}, {"en", "", "", 0, 2},
      {"fr", "", "", 0, 0},     {"", "", "", 16000, 2},  {"EN", "gb", "", 0, 2},
      {"en", "GB", "anna", 0, 1}, {"", "", "ANNA", 0, 1}, {"", "", "", 22050, 1},
      {"en", "US", "", 16000, 1}, {"", "", "", 8000, 2},  {"", "", "carl", 0, 2},
      {"", "", "", 0, 2},       {"de", "US", "anna", 22050, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vm.search(c.language, c.country, c.name, c.rate), c.expected)
        << c.language << "/" << c.country << "/" << c.name << "/" << c.rate;
  // A language that only an unloaded slot had finds nothing.
  ASSERT_EQ(t.load(2, {"chloe", "fr", "FR", "16000"}), 3);
  // Slot 3 is the only French voice, so unloading it must turn the same search into 0 rather than
  // a fallback to the default.
  EXPECT_EQ(vm.search("fr", "", "", 0), 3);
  QNDREN_engine_unload_voice(t.engine, 3);
  EXPECT_EQ(vm.search("fr", "", "", 0), 0);
}

// Only the language of slot 1 fits. The search still returns it, and the trace gives the reason
// for each term that failed.
TEST(EngVoiceManager, SearchSaysWhyEachVoiceFits) {
  QN_REQUIRE_EN_TPDB();
  std::string log = capture_log("ENG=trace", [] {
    enginetest::UselEngine t;
    ASSERT_EQ(t.load(0, {"anna", "en", "US", "22050"}), 1);
    ASSERT_EQ(t.load(1, {"beth", "de", "DE", "16000"}), 2);
    EXPECT_EQ(t.engine->voices.search("en", "GB", "carl", 8000), 1);
  });
  const char *lines[] = {
      "searching for 'en' 'GB' 'carl' '8000'",
      "checking suitability for index 2",
      "languages do not match: en, de",
      "checking suitability for index 1",
      "language matches",
      "regions do not match: GB, US",
      "voice names do not match: carl, anna",
      "same rates do not match: 8000, 22050",
  };
  // Each search starts where the last match was found, so the lines must appear in the listed
  // order: slot 2 first, then slot 1.
  std::string::size_type at = 0;
  for (const char *line : lines) {
    at = log.find(line_of("ENG.VoiceManager", "trace", line), at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    // Without the break each later line would be reported as missing too and hide the first real
    // miss.
    if (at == std::string::npos) break;
  }
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "info", "found voice at index 1")), std::string::npos);
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "info", "finished loading 'anna' at index 1")),
            std::string::npos);
}

TEST(EngVoiceManager, WhatTheBuilderThrowsPassesThroughAndLeavesTheTableAlone) {
  VoiceFile a;
  VoiceManager m;
  // The return type must be written out, because a lambda that only throws would otherwise be
  // taken to return nothing.
  m.set_loader([](QNTP_tpdb *tpdb, const std::string &, const std::string &, int32_t) -> QNDREN_voice * {
    // The data base belongs to the builder once it is handed over, so the builder deletes it
    // before throwing.
    QNTP_tpdb_delete(tpdb);
    throw std::runtime_error("model does not read");
  });
  // An exception is not turned into the answer 0; the caller of load_voice has to be ready for it.
  EXPECT_THROW(m.load_voice(a.path(), "", TP_ONLY), std::runtime_error);
  // Filing happens after the build, so neither a slot nor the default has changed.
  EXPECT_EQ(m.count(), 0);
  EXPECT_EQ(m.default_voice(), 0);
}

}  // namespace

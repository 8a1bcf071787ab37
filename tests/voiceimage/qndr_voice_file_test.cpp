#include "voiceimage/qndr_voice_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/qntp_fixedbuf.h"
#include "tests/textdata/tpdb_fixture.h"
#include "tests/voiceimage/voiceimage_fixture.h"
#include "textdata/qntp_tpdb_io.h"
#include "utterance/qndr_spurt.h"

namespace {

using qntest::TempFile;
using vitest::Bytes;
using Voice = std::unique_ptr<QNDR_voice, vitest::VoiceDeleter>;

struct HeaderDeleter {
  void operator()(QNDR_voice_header *h) const { QNDR_voice_header_delete(h); }
};
using Header = std::unique_ptr<QNDR_voice_header, HeaderDeleter>;

// A built voice saved to its own file, with the bytes the file holds.
struct SavedVoice {
  TempFile file{"voice"};
  Bytes bytes;
  explicit SavedVoice(int32_t samples = 50) {
    Voice v(vitest::built_voice(samples));
    EXPECT_EQ(QNDR_save_voice(v.get(), file.c_str()), 1);
    bytes = qntest::read_file(file.path);
  }
};

// Bytes of the file at a position.
Bytes file_bytes(const std::string &path, int64_t at, uint64_t n) {
  Bytes all = qntest::read_file(path);
  return at >= 0 && static_cast<uint64_t>(at) + n <= all.size() ? all.substr(static_cast<size_t>(at), n) : Bytes();
}

// The token vectors and the audio of a voice, from memory or, for what it leaves in its file,
// from the file at the offsets the voice gives.
std::vector<int32_t> tokens(const QNDR_voice *v) {
  if (!v->tdat_in_file) return vitest::tokens_of(v);
  uint64_t n = static_cast<uint64_t>(v->tk_total) * static_cast<uint64_t>(QNDR_featmgr_width(v));
  Bytes b = file_bytes(v->path, v->tdat_offset, 4 * n);
  std::vector<int32_t> out(n);
  if (b.size() == 4 * n && n) std::memcpy(out.data(), b.data(), b.size());
  return out;
}

std::vector<int16_t> audio(const QNDR_voice *v) {
  if (!v->audio_in_file) return vitest::audio_of(v);
  uint64_t n = static_cast<uint64_t>(v->audmgr->audio_sz);
  Bytes b = file_bytes(v->path, v->audio_offset, 2 * n);
  std::vector<int16_t> out(n);
  if (b.size() == 2 * n && n) std::memcpy(out.data(), b.data(), b.size());
  return out;
}

// A container holding the image as "TPOBJ_USELVOICE:MAIN" and "TPOBJ_USELVOICE:HYBRID" (with
// another VOICE_NAME), behind a filler object sized so that the first image starts on a 4-byte
// boundary that is not a page boundary.
// With a word offset (word) other than 0, the first image starts that many bytes past a 4-byte
// boundary instead.
struct Container {
  TempFile file{"tpdb"};
  int64_t offset = 0;
  Container(const Bytes &image, const Bytes &hybrid, int word = 0) {
    for (size_t filler = 1; filler < 5000; ++filler) {
      tpdbtest::build(file.path, {{"TPOBJ_JSON:FILLER", std::string(filler, 'f')},
                                  {"TPOBJ_USELVOICE:MAIN", image},
                                  {"TPOBJ_USELVOICE:HYBRID", hybrid}});
      FILE *f = std::fopen(file.c_str(), "rb");
      offset = static_cast<int64_t>(QNTP_tpdb_io_offset(f, "TPOBJ_USELVOICE:MAIN")) + 4;
      std::fclose(f);
      if (offset % 4 == word && offset % 4096 != 0) return;
    }
    ADD_FAILURE() << "no placement found";
  }
};

TEST(QndrVoiceFile, CheckAnswersItsSixResults) {
  TempFile garbage{"garbage"}, tiny{"tiny"}, bin22{"bin22"}, txt{"txt"}, txt22{"txt22"};
  qntest::write_file(garbage.path, std::string(200, 'x'));
  qntest::write_file(tiny.path, "ORVANELLE");
  qntest::write_file(bin22.path, vitest::golden("golden_22.bin"));
  qntest::write_file(txt.path, vitest::golden("golden_23.txt"));
  qntest::write_file(txt22.path, vitest::golden("golden_22.txt"));
  SavedVoice saved;
  struct Case {
    const char *path;
    int32_t check;
  } cases[] = {
      {"/nonexistent/voice", QNDR_VOICE_CHECK_NO_FILE}, {saved.file.c_str(), QNDR_VOICE_CHECK_BINARY},
      {txt.c_str(), QNDR_VOICE_CHECK_TEXT},            {bin22.c_str(), QNDR_VOICE_CHECK_BINARY_OTHER},
      {txt22.c_str(), QNDR_VOICE_CHECK_TEXT_OTHER},    {garbage.c_str(), QNDR_VOICE_CHECK_NOT_VOICE},
      {tiny.c_str(), QNDR_VOICE_CHECK_NOT_VOICE},
  };
  for (const Case &c : cases) EXPECT_EQ(QNDR_check_voice(c.path), c.check) << c.path;
  EXPECT_EQ(QNDR_check_voice(nullptr), QNDR_VOICE_CHECK_NO_FILE);
  EXPECT_EQ(QNDR_check_voice_endianess(saved.file.c_str()), 1);
  // The binary loaders take only binary files; a text file is refused.
  EXPECT_EQ(QNDR_load_voice(txt.c_str()), nullptr);
  Voice old(QNDR_load_voice(bin22.c_str()));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(QNDR_voice_error_type(old.get()), 0);
}

// Load types 0 to 3 from the voice's own file and from a container object give the same voice,
// the same token vectors and the same audio; a voice without unit audio (as a DNN voice's
// unit-selection part is) loads under every type too, with nothing left in its file.
class QndrVoiceFileLoadTypes : public testing::TestWithParam<int32_t> {};

TEST_P(QndrVoiceFileLoadTypes, EveryLoadTypeGivesTheSameVoice) {
  const int32_t samples = GetParam();
  const bool store = samples > 0;
  Voice built(vitest::built_voice(samples));
  QNDR_voice_header_finalise(built.get());
  SavedVoice saved(samples);
  Voice other(vitest::built_voice(samples));
  QNDR_voice_header_set_value(QNDR_voice_get_header(other.get()), "VOICE_NAME", -1, "hybrid", -1);
  TempFile hybrid_file{"hybrid"};
  ASSERT_EQ(QNDR_save_voice(other.get(), hybrid_file.c_str()), 1);
  Container db(saved.bytes, qntest::read_file(hybrid_file.path));
  const std::vector<int32_t> want_tokens = vitest::tokens_of(built.get());
  const std::vector<int16_t> want_audio = vitest::audio_of(built.get());
  ASSERT_FALSE(want_tokens.empty());
  ASSERT_EQ(want_audio.size(), store ? 100u : 0u);
  for (int32_t type = 0; type <= 3; ++type) {
    Voice own(type == 0 ? QNDR_load_voice(saved.file.c_str())
              : type == 3 ? QNDR_load_voice_offset(saved.file.c_str(), 0, 1)
                          : QNDR_load_voice_emb(saved.file.c_str(), type == 2));
    Voice from_db(QNDR_load_tpdb_voicef(db.file.c_str(), type));
    for (QNDR_voice *v : {own.get(), from_db.get()}) {
      ASSERT_NE(v, nullptr) << type;
      SCOPED_TRACE(type);
      EXPECT_EQ(QNDR_voice_error_type(v), 0) << QNDR_buf_get(QNDR_voice_error(v));
      vitest::expect_same_voice(built.get(), v, false);
      EXPECT_EQ(v->audmgr != nullptr, store);
      EXPECT_EQ(v->tdat_in_file, type == 1 ? 1 : 0);
      EXPECT_EQ(v->audio_in_file, store && (type == 1 || type == 2) ? 1 : 0);
      EXPECT_EQ(QNDR_voice_data_memmap(v), type == 3 ? 1 : 0);
      EXPECT_EQ(tokens(v), want_tokens);
      EXPECT_EQ(audio(v), want_audio);
    }
    if (type == 1) {
      EXPECT_EQ(own->tdat_offset + db.offset, from_db->tdat_offset);
    }
    if (store && (type == 1 || type == 2)) {
      EXPECT_EQ(own->audio_offset + db.offset, from_db->audio_offset);
      EXPECT_STREQ(from_db->path, db.file.c_str());
    }
  }
  Voice hybrid(QNDR_load_tpdb_voicef_pattern(db.file.c_str(), 0, "HYBRID"));
  ASSERT_NE(hybrid, nullptr);
  EXPECT_STREQ(QNDR_voice_header_keyval(QNDR_voice_get_header(hybrid.get()), "VOICE_NAME", -1), "hybrid");
  EXPECT_EQ(QNDR_load_tpdb_voicef_pattern(db.file.c_str(), 0, "NOSUCH"), nullptr);
  EXPECT_EQ(QNDR_load_tpdb_voicef(db.file.c_str(), QNDR_VOICE_LOAD_TP_ONLY), nullptr);
  Header h(QNDR_load_tpdb_voice_header(db.file.c_str()));
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(QNDR_voice_header_keyval(h.get(), "VOICE_NAME", -1), "tiny");
}

INSTANTIATE_TEST_SUITE_P(Stores, QndrVoiceFileLoadTypes, testing::Values(50, 0),
                         [](const testing::TestParamInfo<int32_t> &i) {
                           return std::string(i.param ? "unit_audio" : "no_unit_audio");
                         });

// The mapping starts at the page boundary below an image that does not start on one.
TEST(QndrVoiceFile, MappedImageLiesInsideItsMapping) {
  SavedVoice saved;
  Container db(saved.bytes, saved.bytes);
  Voice v(QNDR_load_tpdb_voicef(db.file.c_str(), QNDR_VOICE_LOAD_MEMMAP));
  ASSERT_NE(v, nullptr);
  long page = sysconf(_SC_PAGESIZE);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v->map_base) % static_cast<uintptr_t>(page), 0u);
  EXPECT_EQ(v->image - v->map_base, db.offset % page);
  EXPECT_EQ(v->map_len, v->image_sz + static_cast<uint64_t>(db.offset % page));
  EXPECT_EQ(std::memcmp(v->image, saved.bytes.data(), saved.bytes.size()), 0);
}

// An image that cannot be read in place from a mapping (one off a 4-byte boundary) is read as
// load type 2: everything but its unit audio in memory, the audio from the file, never the whole
// voice in memory; the voice is the same.
TEST(QndrVoiceFile, AnImageThatCannotBeMappedLeavesItsAudioInTheFile) {
  Voice built(vitest::built_voice());
  QNDR_voice_header_finalise(built.get());
  SavedVoice saved;
  const std::vector<int32_t> want_tokens = vitest::tokens_of(built.get());
  const std::vector<int16_t> want_audio = vitest::audio_of(built.get());
  for (int word : {1, 2, 3}) {
    SCOPED_TRACE(word);
    Container db(saved.bytes, saved.bytes, word);
    Voice v(QNDR_load_tpdb_voicef(db.file.c_str(), QNDR_VOICE_LOAD_MEMMAP));
    ASSERT_NE(v, nullptr);
    vitest::expect_same_voice(built.get(), v.get(), false);
    EXPECT_EQ(QNDR_voice_data_memmap(v.get()), 0);
    EXPECT_EQ(v->audio_in_file, 1);
    EXPECT_EQ(v->tdat_in_file, 0);
    EXPECT_EQ(tokens(v.get()), want_tokens);
    EXPECT_EQ(audio(v.get()), want_audio);
    // The same through the image's own loader, at the container's offset.
    Voice at(QNDR_load_voice_offset(db.file.c_str(), db.offset, 1));
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->audio_in_file, 1);
    EXPECT_EQ(audio(at.get()), want_audio);
    // A damaged image is refused as it is by the mapped load: the same checks come first.
    Bytes bad = saved.bytes;
    bad.resize(bad.size() / 2);
    Container cut(bad, saved.bytes, word);
    EXPECT_EQ(QNDR_load_tpdb_voicef(cut.file.c_str(), QNDR_VOICE_LOAD_MEMMAP), nullptr);
  }
}

// What the header says must fit the file before anything is read or mapped.
TEST(QndrVoiceFile, HeaderLayoutIsCheckedAgainstTheFile) {
  SavedVoice saved;
  auto with_value = [&](const char *key, const std::string &value) {
    Bytes b = saved.bytes;
    std::string at = std::string(key);
    Header h(QNDR_load_voice_header(saved.file.c_str()));
    std::string old = QNDR_voice_header_keyval(h.get(), key, -1);
    size_t pos = b.find(std::string(1, '\0') + old + std::string(1, '\0'), 12);
    // Each value is replaced by one of the same length, so the header keeps its size.
    for (int slot = 0; slot < 36; ++slot) {
      const char *v = QNDR_voice_header_index_value(h.get(), slot);
      if (std::string(QNDR_voice_header_index_key(static_cast<uint32_t>(slot))) == key) {
        pos = static_cast<size_t>(v - QNDR_voice_header_data(h.get()));
        break;
      }
    }
    EXPECT_EQ(value.size(), old.size()) << key;
    b.replace(pos, old.size(), value);
    return b;
  };
  Header h(QNDR_load_voice_header(saved.file.c_str()));
  std::string ts = QNDR_voice_header_keyval(h.get(), "VOICE_TDAT_START", -1);
  std::string d = QNDR_voice_header_keyval(h.get(), "VOICE_DATA_SZ", -1);
  std::string ae = QNDR_voice_header_keyval(h.get(), "VOICE_AUDIO_END", -1);
  Bytes small_header = saved.bytes;
  const uint32_t s1032 = 1032;
  std::memcpy(&small_header[0], &s1032, 4);
  struct Case {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"token start past token end", with_value("VOICE_TDAT_START", std::string(ts.size(), '9'))},
      {"data past the file", with_value("VOICE_DATA_SZ", std::string(d.size(), '9'))},
      {"audio end past the data", with_value("VOICE_AUDIO_END", std::string(ae.size(), '9'))},
      {"no number", with_value("VOICE_AUDIO_END", std::string(ae.size(), 'x'))},
      {"file cut short", saved.bytes.substr(0, saved.bytes.size() - 1)},
      {"header below 1036 bytes", small_header},
  };
  for (const Case &c : cases) {
    TempFile f{"bad"};
    qntest::write_file(f.path, c.bytes);
    for (int32_t type = 0; type <= 3; ++type) {
      Voice v(type == 0 ? QNDR_load_voice(f.c_str())
              : type == 3 ? QNDR_load_voice_offset(f.c_str(), 0, 1)
                          : QNDR_load_voice_emb(f.c_str(), type == 2));
      EXPECT_EQ(v, nullptr) << c.what << " type " << type;
    }
  }
}

// A reversed file prints the message and loads no voice; its header still reads. Reversing the
// independent writer's image gives exactly the writer's own big-endian image, for the current
// layout and for 2.2 with its 45-float raw prosody.
TEST(QndrVoiceFile, ReverseEndianFiles) {
  for (const char *name : {"golden_23", "golden_22"}) {
    TempFile native{"native"}, reversed{"reversed"};
    qntest::write_file(native.path, vitest::golden(std::string(name) + ".bin"));
    Voice v(QNDR_load_voice(native.c_str()));
    ASSERT_NE(v, nullptr) << name;
    testing::internal::CaptureStdout();
    EXPECT_EQ(QNDR_save_voice_reverse_endian(v.get(), reversed.c_str()), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Little Endian System: Saving as Big Endian\n"), 0u);
    EXPECT_EQ(vitest::first_difference(qntest::read_file(reversed.path),
                                       vitest::golden(std::string(name) + "_be.bin")), "same") << name;
    EXPECT_EQ(QNDR_check_voice_endianess(reversed.c_str()), 0);
    testing::internal::CaptureStdout();
    Voice back(QNDR_load_voice(reversed.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wrong Endian System: Voice will not load\n");
    EXPECT_EQ(back, nullptr);
    testing::internal::CaptureStdout();
    Header h(QNDR_load_voice_header(reversed.c_str()));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(QNDR_voice_header_keyval(h.get(), "VOICE_NAME", -1), "gold");
  }
  // A voice being built is filled afresh and reversed the same way.
  Voice built(vitest::built_voice());
  TempFile a{"a"}, b{"b"};
  testing::internal::CaptureStdout();
  EXPECT_EQ(QNDR_save_voice_reverse_endian(built.get(), b.c_str()), 1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(QNDR_save_voice(built.get(), a.c_str()), 1);
  Voice loaded(QNDR_load_voice(a.c_str()));
  TempFile c{"c"};
  testing::internal::CaptureStdout();
  EXPECT_EQ(QNDR_save_voice_reverse_endian(loaded.get(), c.c_str()), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(qntest::read_file(b.path), qntest::read_file(c.path));
}

// The headerless file holds a size word and the whole image, header included, and reads back.
TEST(QndrVoiceFile, HeaderlessFilesRoundTrip) {
  Voice built(vitest::built_voice());
  TempFile f{"headerless"}, whole{"whole"};
  ASSERT_EQ(QNDR_save_voice_headerless(built.get(), f.c_str()), 1);
  ASSERT_EQ(QNDR_save_voice(built.get(), whole.c_str()), 1);
  Bytes b = qntest::read_file(f.path), w = qntest::read_file(whole.path);
  ASSERT_EQ(b.size(), w.size() + 4);
  uint32_t n = 0;
  std::memcpy(&n, b.data(), 4);
  EXPECT_EQ(n, w.size());
  EXPECT_EQ(b.substr(4), w);
  Voice v(QNDR_load_voice_headerless(f.c_str()));
  vitest::expect_same_voice(built.get(), v.get());
  // A loaded voice saves as its image lies.
  TempFile again{"again"};
  ASSERT_EQ(QNDR_save_voice_headerless(v.get(), again.c_str()), 1);
  EXPECT_EQ(qntest::read_file(again.path), b);
  // A size word past the file is refused.
  Bytes bad = b;
  const uint32_t big = static_cast<uint32_t>(b.size());
  std::memcpy(&bad[0], &big, 4);
  TempFile g{"bad"};
  qntest::write_file(g.path, bad);
  EXPECT_EQ(QNDR_load_voice_headerless(g.c_str()), nullptr);
}

// The text forms of the independent writer read to the image of its binary form.
TEST(QndrVoiceFile, TextFormsReadAsTheBinaryImage) {
  struct Case {
    const char *text, *binary;
    bool headerless;
  } cases[] = {{"golden_23.txt", "golden_23.bin", false},
               {"golden_22.txt", "golden_22.bin", false},
               {"golden_headerless.txt", "golden_23.bin", true}};
  for (const Case &c : cases) {
    TempFile f{"text"};
    qntest::write_file(f.path, vitest::golden(c.text));
    Voice v(c.headerless ? QNDR_load_voice_xplatform_headerless(f.c_str())
                         : QNDR_load_voice_xplatform(f.c_str()));
    ASSERT_NE(v, nullptr) << c.text;
    EXPECT_EQ(QNDR_voice_error_type(v.get()), 0) << c.text;
    Bytes g = vitest::golden(c.binary);
    ASSERT_EQ(v->image_sz, g.size()) << c.text;
    EXPECT_EQ(std::memcmp(v->image, g.data(), g.size()), 0) << c.text;
  }
  TempFile f{"text"};
  qntest::write_file(f.path, vitest::golden("golden_23.txt"));
  Header h(QNDR_load_voice_header_xplatform(f.c_str()));
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(QNDR_voice_header_keyval(h.get(), "VOICE_ID", -1), "gld1");
  // Every cut of the text is refused without a crash.
  Bytes t = vitest::golden("golden_23.txt");
  for (size_t n = 0; n < t.size(); n += 97) {
    qntest::write_file(f.path, t.substr(0, n));
    Voice v(QNDR_load_voice_xplatform(f.c_str()));
    EXPECT_EQ(v, nullptr) << n;
  }
}

// Saving needs every part in memory: a voice that leaves data in its file is refused.
TEST(QndrVoiceFile, SavingAVoiceWithDataInItsFileIsRefused) {
  SavedVoice saved;
  for (int32_t audio_only : {0, 1}) {
    Voice v(QNDR_load_voice_emb(saved.file.c_str(), audio_only));
    ASSERT_NE(v, nullptr);
    TempFile out{"out"};
    for (auto save : {QNDR_save_voice, QNDR_save_voice_headerless, QNDR_save_voice_reverse_endian}) {
      testing::internal::CaptureStdout();
      EXPECT_EQ(save(v.get(), out.c_str()), 0);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "Voice data left in the voice file: cannot save\n");
    }
  }
  Voice mapped(QNDR_load_voice_offset(saved.file.c_str(), 0, 1));
  TempFile out{"out"};
  ASSERT_EQ(QNDR_save_voice(mapped.get(), out.c_str()), 1);
  EXPECT_EQ(qntest::read_file(out.path), saved.bytes);
  TempFile hf{"header"};
  ASSERT_EQ(QNDR_save_voice_header(QNDR_voice_get_header(mapped.get()), hf.c_str()), 1);
  EXPECT_EQ(qntest::read_file(hf.path),
            saved.bytes.substr(0, QNDR_voice_header_header_sz(QNDR_voice_get_header(mapped.get()))));
}

// Bytes this process has read through system calls (/proc/self/io rchar).
int64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = -1;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// A large voice mapped (load type 3) reads its header and nothing of its audio: its 32 MB of
// samples are read only when touched. Loaded into memory (type 0), all of it is read.
TEST(QndrVoiceFile, MappedLargeVoiceReadsNoAudio) {
  if (bytes_read_so_far() < 0) GTEST_SKIP() << "no /proc/self/io";
  const int32_t samples = 8 * 1024 * 1024;  // two stretches: 32 MiB of audio
  SavedVoice saved(samples);
  ASSERT_GT(saved.bytes.size(), 32u << 20);
  saved.bytes.clear();
  int64_t before = bytes_read_so_far();
  Voice mapped(QNDR_load_voice_offset(saved.file.c_str(), 0, 1));
  int64_t mapped_read = bytes_read_so_far() - before;
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(QNDR_voice_error_type(mapped.get()), 0);
  EXPECT_LT(mapped_read, 1 << 20);
  EXPECT_EQ(mapped->audmgr->pcm[samples + 3], vitest::sample(1, 3));  // touched: now it is read
  before = bytes_read_so_far();
  Voice memory(QNDR_load_voice(saved.file.c_str()));
  EXPECT_GT(bytes_read_so_far() - before, 32 << 20);
}

// Pages of [at, at + bytes) that are mapped in this process's page tables (/proc/self/pagemap,
// bit 63 of each page's entry); -1 when the system does not say.
int64_t pages_present(const void *at, uint64_t bytes) {
  const long page = sysconf(_SC_PAGESIZE);
  const int fd = open("/proc/self/pagemap", O_RDONLY);
  if (page <= 0 || fd < 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  const uint64_t first = reinterpret_cast<uintptr_t>(at) / static_cast<uint64_t>(page);
  const uint64_t last = (reinterpret_cast<uintptr_t>(at) + bytes - 1) / static_cast<uint64_t>(page);
  std::vector<uint64_t> entries(last - first + 1);
  const ssize_t want = static_cast<ssize_t>(8 * entries.size());
  const ssize_t got = pread(fd, entries.data(), static_cast<size_t>(want), static_cast<off_t>(8 * first));
  close(fd);
  if (got != want) return -1;
  int64_t present = 0;
  for (uint64_t e : entries) present += static_cast<int64_t>(e >> 63);
  return present;
}

// A mapped voice's unit audio read stretch by stretch keeps only the last few blocks of it in
// the process's page tables: reading the second 16 MiB stretch lets go of the pages of the
// first, whose samples come back from the file as they were when read again.
TEST(QndrVoiceFile, MappedAudioLetsGoOfThePagesOfStretchesReadBefore) {
  const int32_t samples = 8 * 1024 * 1024;  // two stretches of 16 MiB, sixteen blocks of 2 MiB
  SavedVoice saved(samples);
  saved.bytes.clear();
  Voice v(QNDR_load_voice_offset(saved.file.c_str(), 0, 1));
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(QNDR_voice_data_memmap(v.get()), 1);
  ASSERT_EQ(v->audio_in_file, 0);
  const int16_t *first = v->audmgr->pcm;
  const uint64_t stretch_bytes = 2ull * static_cast<uint64_t>(samples);
  if (pages_present(first, stretch_bytes) < 0) GTEST_SKIP() << "no /proc/self/pagemap";
  QNDR_spurt *spurt = QNDR_spurt_new(v.get());
  QNDR_abuf *buf = QNDR_abuf_new(0);
  ASSERT_NE(spurt, nullptr);
  ASSERT_NE(buf, nullptr);
  auto read_all = [&](const char *name, int stretch) {
    // The stretch as the concatenation takes it: its samples in place in the mapping.
    ASSERT_EQ(QNDR_audmgr_get_spt_part(spurt, v->audmgr, buf, name, -1, 0, 0), 1) << name;
    ASSERT_EQ(buf->wav_sz, samples) << name;
    EXPECT_EQ(buf->wav, first + static_cast<ptrdiff_t>(stretch) * samples) << name;
    int wrong = 0;
    for (int32_t i = 0; i < buf->wav_sz; i += 509) wrong += buf->wav[i] != vitest::sample(stretch, i);
    EXPECT_EQ(wrong, 0) << name;
  };
  const long page = sysconf(_SC_PAGESIZE);
  const int64_t block_pages = (int64_t{2} << 20) / page;
  read_all("u001", 0);
  EXPECT_GT(pages_present(first, stretch_bytes), block_pages);
  read_all("u002", 1);
  // What is left of the first stretch is at most the block it shares with the second.
  EXPECT_LE(pages_present(first, stretch_bytes), block_pages);
  EXPECT_GT(pages_present(first + samples, stretch_bytes), block_pages);
  read_all("u001", 0);
  QNDR_abuf_delete(buf);
  QNDR_spurt_delete(spurt);
}

TEST(QndrVoiceFile, NullsAreTolerated) {
  EXPECT_EQ(QNDR_load_voice(nullptr), nullptr);
  EXPECT_EQ(QNDR_load_voice_emb(nullptr, 0), nullptr);
  EXPECT_EQ(QNDR_load_tpdb_voicef(nullptr, 0), nullptr);
  EXPECT_EQ(QNDR_load_voice_header(nullptr), nullptr);
  EXPECT_EQ(QNDR_load_tpdb_voice_header(nullptr), nullptr);
  EXPECT_EQ(QNDR_load_voice_xplatform(nullptr), nullptr);
  EXPECT_EQ(QNDR_load_voice_headerless(nullptr), nullptr);
  EXPECT_EQ(QNDR_save_voice(nullptr, "/tmp/x"), 0);
  EXPECT_EQ(QNDR_save_voice_header(nullptr, "/tmp/x"), 0);
  EXPECT_EQ(QNDR_check_voice_endianess(nullptr), 0);
}

}  // namespace

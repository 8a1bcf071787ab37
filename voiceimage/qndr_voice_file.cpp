/*
 * Loads voice images from binary files, text files and container objects, and writes voices and
 * headers back to disk. Apart from the form led only by a size word, a binary load recognises the
 * identifier, takes the layout from the header, checks it against the file, and then reads the
 * image whole, maps it, or reads the pieces around the parts that stay in the file. Text loads
 * rebuild the same image from counted, typed runs of elements. A buffer belongs to the loader
 * until a voice or header is made from it, and is freed here on failure. Saves gather their bytes
 * first and open the output last.
 */
#include "voiceimage/qndr_voice_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/qntp_dump.h"
#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_imagedesc.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_storedio.h"
#include "textdata/qntp_tpdb_io.h"
#include "voiceimage/qndr_voice_image.h"
#include "voiceimage/qndr_voice_image_internal.h"

namespace {

const char kHeaderId[] = "ORVANELLE HEADER";  // 16 characters and a terminator: 17 bytes
const char kLoadVersion[] = "2.3";            // 4 bytes with the terminator
const uint64_t kReadChunk = 1048576;
const char kWrongEndian[] = "Wrong Endian System: Voice will not load\n";
const char kNoVdata[] = "Could not allocate vdata\n";
const char kSavingSwapped[] = "Little Endian System: Saving as Big Endian\n";
const char kLeftInFile[] = "Voice data left in the voice file: cannot save\n";
const char kBadDesc[] = "Voice description does not cover its data: cannot save\n";
const char kVoiceObject[] = "TPOBJ_USELVOICE";

// Owns one stdio stream for a scope. A null path or a failed open leaves f null, so users test f
// before reading or writing.
struct File {
  FILE *f;
  explicit File(const char *path, const char *mode = "rb") : f(path ? fopen(path, mode) : nullptr) {}
  ~File() {
    if (f) fclose(f);
  }
  // A copy would close the same stream twice.
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  // Closes the file and tells whether everything written reached it.
  bool close() {
    // Buffered bytes may reach the disk only at fclose, so a full disk can first show here.
    // Clearing f keeps the destructor from closing the stream again.
    bool ok = f && fclose(f) == 0;
    f = nullptr;
    return ok;
  }
};

// Gives -1 for a null stream or a failed fstat, so a caller must test the sign before converting
// the result to unsigned.
int64_t file_size(FILE *f) {
  struct stat st;
  if (!f || fstat(fileno(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// n bytes at the file position into out, in requests of at most 1 MiB; false when the file
// ends first.
bool read_all(FILE *f, char *out, uint64_t n) {
  while (n > 0) {
    size_t want = static_cast<size_t>(n < kReadChunk ? n : kReadChunk);
    size_t got = fread(out, 1, want, f);
    // A short read is not yet a failure, since the loop asks again for the rest; only a read of
    // nothing, at the end of the file or on an error, stops it.
    if (got == 0) return false;
    out += got;
    n -= got;
  }
  return true;
}

bool read_at(FILE *f, int64_t at, char *out, uint64_t n) {
  return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && read_all(f, out, n);
}

bool write_all(FILE *f, const char *data, uint64_t n) {
  // Zero bytes count as written without touching the stream.
  return n == 0 || fwrite(data, 1, static_cast<size_t>(n), f) == n;
}

// A decimal header value; false for an empty or non-numeric text.
bool parse_u64(const char *text, uint64_t *out) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  for (const char *p = text; *p; ++p) {
    // The limit is tested before multiplying, so v * 10 + 9 cannot wrap. With v at
    // 1844674407370955160 one more digit is accepted; from 1844674407370955161 on it is refused,
    // even for the few values that would still fit.
    if (*p < '0' || *p > '9' || v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  *out = v;
  return true;
}

// A byte-reversed header is recognised by its size word alone.
bool reversed_size(uint32_t word) {
  // A header of 1000 bytes is 0x000003E8; read in the other byte order it becomes 0xE8030000,
  // which is negative as a signed word and so counts as reversed.
  return static_cast<int32_t>(word) < 0 || static_cast<int32_t>(word) > QNDR_VOICE_HEADER_MAX_SZ;
}

// The header of a binary image at the offset, owning its bytes, and whether the file is in the
// other byte order.
QNDR_voice_header *read_header(const char *path, int64_t offset, bool *swapped) {
  *swapped = false;
  // The identifier is stored as bytes and reads the same in either byte order, so this check
  // passes for both and the size word has to tell them apart.
  int32_t check = QNDR_check_voice_offset(path, offset);
  if (check != QNDR_VOICE_CHECK_BINARY && check != QNDR_VOICE_CHECK_BINARY_OTHER) return nullptr;
  File in(path);
  char word[4];
  if (!in.f || !read_at(in.f, offset, word, 4)) return nullptr;
  uint32_t s = qn::io::get_u32(word, 0);
  if (reversed_size(s)) {
    s = qn::io::swap_u32(s);
    QNTP_dump_printf("%s", kWrongEndian);
    *swapped = true;
  }
  int64_t fsize = file_size(in.f);
  // The size is bounded before it is used for the allocation, and the whole header must lie inside
  // the file. The sum cannot wrap, because a non-negative 64-bit offset plus a 32-bit size stays
  // below 2^64.
  if (s < QNDR_VOICE_HEADER_MIN_SZ || s > QNDR_VOICE_HEADER_MAX_SZ || offset < 0 || fsize < 0 ||
      static_cast<uint64_t>(offset) + s > static_cast<uint64_t>(fsize))
    return nullptr;
  char *bytes = static_cast<char *>(QNTP_malloc(s));
  if (!bytes) return nullptr;
  QNDR_voice_header *h = nullptr;
  if (read_at(in.f, offset, bytes, s)) h = QNDR_voice_header_new_const(bytes, s);
  if (!h) {
    // No header took the bytes, so they are still this function's to free.
    QNTP_free(bytes);
    return nullptr;
  }
  // From here the bytes go with the header, and nothing in this function frees them.
  QNDR_voice_header_delete_vdata(h);
  return h;
}

// Where an image's parts lie, from its header, once checked against the file.
struct Placement {
  uint64_t h, d;              // header size, voice data size
  uint64_t ts, te, as, ae;    // token vectors and unit audio within the voice data
};

// The header of the image at the offset and its placement: the four offsets in order within the
// data, and header and data within the file and the limit (the container object's length).
bool place(const char *path, int64_t offset, uint64_t limit, Placement *p) {
  bool swapped = false;
  QNDR_voice_header *h = read_header(path, offset, &swapped);
  if (!h) return false;
  p->h = static_cast<uint64_t>(QNDR_voice_header_header_sz(h));
  const char *keys[] = {"VOICE_DATA_SZ", "VOICE_TDAT_START", "VOICE_TDAT_END",
                        "VOICE_AUDIO_START", "VOICE_AUDIO_END"};
  uint64_t *outs[] = {&p->d, &p->ts, &p->te, &p->as, &p->ae};
  // An image in the other byte order can yield a header but not a voice, because its data would be
  // read in place with the words reversed.
  bool ok = !swapped;
  for (int i = 0; i < 5 && ok; ++i) ok = parse_u64(QNDR_voice_header_keyval(h, keys[i], -1), outs[i]);
  QNDR_voice_header_delete(h);
  // This order is what lets load_emb subtract one offset from another without wrapping. Equal
  // neighbours are allowed and mean an empty part.
  if (!ok || !(p->ts <= p->te && p->te <= p->as && p->as <= p->ae && p->ae <= p->d)) return false;
  File in(path);
  int64_t fsize = file_size(in.f);
  // Testing the data size against the file first keeps the sum of header and data from wrapping. A
  // plain file passes UINT64_MAX as the limit, which leaves only the file's own end as a bound.
  if (fsize < 0 || p->d > static_cast<uint64_t>(fsize) || p->h + p->d > limit) return false;
  return static_cast<uint64_t>(offset) + p->h + p->d <= static_cast<uint64_t>(fsize);
}

// Reads header and data into one buffer and builds the voice over it, with no separate pieces and
// nothing left in the file. The placement must already have passed place().
QNDR_voice *load_memory(const char *path, int64_t offset, const Placement &p) {
  uint64_t total = p.h + p.d;
  char *image = QNDR_voice_data_new(total);
  if (!image) {
    QNTP_dump_printf("%s", kNoVdata);
    return nullptr;
  }
  File in(path);
  QNDR_voice *v = nullptr;
  if (in.f && read_at(in.f, offset, image, total))
    v = QNDR_voice_new_const_emb_offset(total, image, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0,
                                        0, 0);
  // The read or the construction failed, so the buffer was not taken over.
  if (!v) QNDR_voice_data_delete(image);
  return v;
}

// Maps the image read-only and builds the voice over the mapping, returning null on failure so
// that load_offset can fall back to reading it.
QNDR_voice *load_mapped(const char *path, int64_t offset, const Placement &p) {
  uint64_t total = p.h + p.d;
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return nullptr;
  // mmap accepts only file offsets that are multiples of the page size. For an offset of 5000 and
  // pages of 4096 bytes, dist is 904: the mapping starts at file byte 4096, is 904 bytes longer
  // than the image, and the image begins at base + 904.
  uint64_t dist = static_cast<uint64_t>(offset) % static_cast<uint64_t>(page);
  uint64_t len = total + dist;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return nullptr;
  void *base = mmap(nullptr, static_cast<size_t>(len), PROT_READ, MAP_PRIVATE, fd,
                    static_cast<off_t>(static_cast<uint64_t>(offset) - dist));
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (base == MAP_FAILED) return nullptr;
  char *image = static_cast<char *>(base) + dist;
  QNDR_voice *v = QNDR_voice_new_const_emb_offset(total, image, 0, nullptr, 0, nullptr, 0, nullptr,
                                                  0, 0, 0, 0, 0);
  if (!v) {
    munmap(base, static_cast<size_t>(len));
    return nullptr;
  }
  QNDR_voice_data_set_memmap(v, 1);
  // The voice is given base and len, not the image pointer, because unmapping needs the
  // page-aligned start and the length that includes dist.
  QNDR_voice_data_set_mapping(v, static_cast<char *>(base), len);
  return v;
}

// Declared ahead because load_offset falls back on it.
QNDR_voice *load_emb(const char *path, int32_t audio_only, int64_t offset, uint64_t limit);

QNDR_voice *load_offset(const char *path, int64_t offset, int32_t map, uint64_t limit) {
  Placement p;
  // The placement is checked before either way of loading, so both can rely on the image lying
  // inside the file and the limit.
  if (!path || !place(path, offset, limit, &p)) return nullptr;
  if (!map) return load_memory(path, offset, p);
  // The parts are read in place as 32-bit words: a mapping serves only an image that starts on
  // a word boundary of the file. An image that cannot be mapped is read without its unit audio,
  // which stays in the file, so that a voice asked for mapped never lies whole in memory.
  QNDR_voice *v = offset % 4 == 0 ? load_mapped(path, offset, p) : nullptr;
  return v ? v : load_emb(path, 1, offset, limit);
}

// A piece of n bytes of the file at the position (at least one byte is allocated, so that an
// empty piece is still a piece).
char *read_piece(FILE *f, int64_t at, uint64_t n) {
  char *piece = QNDR_voice_data_new(n ? n : 1);
  if (piece && (n == 0 || read_at(f, at, piece, n))) return piece;
  // Reached when the allocation or the read failed; a piece that was only partly read is never
  // handed on.
  QNDR_voice_data_delete(piece);
  return nullptr;
}

// Loads a voice whose unit audio stays in the file and, unless audio_only is set, its token
// vectors too. The path and offset go to the voice along with the sizes of the parts left behind.
QNDR_voice *load_emb(const char *path, int32_t audio_only, int64_t offset, uint64_t limit) {
  Placement p;
  if (!path || !place(path, offset, limit, &p)) return nullptr;
  // The placement counts from the start of the voice data; these count from the start of the
  // image. With a header of 200 bytes, data of 1000, vectors at 100 to 300 and audio at 350 to
  // 900, they become 300, 500, 550, 1100 and 1200.
  uint64_t t0 = p.h + p.ts, t1 = p.h + p.te, a0 = p.h + p.as, a1 = p.h + p.ae, e = p.h + p.d;
  File in(path);
  if (!in.f) return nullptr;
  // In that example the pieces are 300 bytes from the start, 50 after the vectors and 100 after
  // the audio. With audio_only the first piece runs on to 550, taking in the vectors, so there is
  // no middle piece.
  char *first = read_piece(in.f, offset, audio_only ? a0 : t0);
  char *after_tdat = audio_only ? nullptr : read_piece(in.f, offset + static_cast<int64_t>(t1), a0 - t1);
  char *after_audio = read_piece(in.f, offset + static_cast<int64_t>(a1), e - a1);
  QNDR_voice *v = nullptr;
  if (first && after_audio && (audio_only || after_tdat))
    v = QNDR_voice_new_const_emb_offset(e, first, t0, after_tdat, a0 - t1, after_audio, e - a1,
                                        path, audio_only ? 0 : 1, t1 - t0, 1, a1 - a0, offset);
  // No voice took the pieces, so whichever of them were read are released here.
  if (!v) {
    QNDR_voice_data_delete(first);
    QNDR_voice_data_delete(after_tdat);
    QNDR_voice_data_delete(after_audio);
  }
  return v;
}

// The payload offset and length of the first voice object of the container whose name holds the
// pattern; false when there is none.
bool find_voice_object(const char *path, const char *pattern, int64_t *offset, uint64_t *length) {
  // The search may return several names in one buffer; the first ends at its NUL, or at the end of
  // the buffer if none is found. A null pattern searches as an empty one.
  QNTP_fixedbuf *names = QNTP_tpdb_io_search(path, kVoiceObject, pattern ? pattern : "", nullptr,
                                             nullptr, nullptr);
  std::string first;
  if (names && names->size > 0 && names->data)
    first.assign(reinterpret_cast<const char *>(names->data),
                 strnlen(reinterpret_cast<const char *>(names->data), names->size));
  QNTP_fixedbuf_delete(names);
  if (first.empty()) return false;
  File in(path);
  if (!in.f) return false;
  uint32_t at = QNTP_tpdb_io_offset(in.f, first.c_str());
  char word[4];
  // An offset of 0 is taken as not found. The object starts with a 32-bit length and its payload
  // follows: for an object at 100 the length is read from bytes 100 to 103 and the payload offset
  // is 104.
  if (at == 0 || !read_at(in.f, at, word, 4)) return false;
  *offset = static_cast<int64_t>(at) + 4;
  *length = qn::io::get_u32(word, 0);
  return true;
}

// ---- the text form ------------------------------------------------------------------------------

// Reads numbers and raw byte runs of the text form; every element is checked against the room
// left in the buffer it goes to.
struct TextReader {
  // Borrowed from the caller, who keeps it open while the reader is in use; successive calls
  // continue from where the last one stopped.
  FILE *f;
  bool number(long long *v) { return fscanf(f, "%lld", v) == 1; }
  // Takes a number that must lie from 0 to max, so the caller can use it as a size without a
  // further range check.
  bool count(uint64_t *v, uint64_t max) {
    long long n;
    if (!number(&n) || n < 0 || static_cast<unsigned long long>(n) > max) return false;
    *v = static_cast<uint64_t>(n);
    return true;
  }
  // The pairs of the text into out (room bytes); *filled gets the bytes they took.
  bool pairs(uint64_t n, char *out, uint64_t room, uint64_t *filled) {
    // Bytes written so far. It never exceeds room, so room - at below cannot wrap.
    uint64_t at = 0;
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t c, type;
      if (!count(&c, UINT32_MAX) || !count(&type, QNTP_IMAGEDESC_INT16)) return false;
      uint64_t width = type == QNTP_IMAGEDESC_BYTES ? 1 : type == QNTP_IMAGEDESC_INT16 ? 2 : 4;
      // The count fits in 32 bits and the width is at most 4, so the product cannot overflow 64
      // bits.
      if (c * width > room - at) return false;
      char *p = out + at;
      if (type == QNTP_IMAGEDESC_BYTES) {
        // Exactly one separator is consumed, because the raw bytes that follow may themselves
        // begin with a space or a newline.
        int sep = fgetc(f);
        if (sep != ' ' && sep != '\n' && sep != '\t' && sep != '\r') return false;
        if (!read_all(f, p, c)) return false;
      } else {
        for (uint64_t k = 0; k < c; ++k) {
          if (type == QNTP_IMAGEDESC_FLOAT) {
            float x;
            if (fscanf(f, "%f", &x) != 1) return false;
            // Copied bytewise because pairs are packed without padding, so p may not be aligned
            // for the element.
            memcpy(p + 4 * k, &x, 4);
            continue;
          }
          long long x;
          if (!number(&x)) return false;
          if (type == QNTP_IMAGEDESC_INT16) {
            // Signed and unsigned spellings are both accepted: -1 and 65535 store the same 16
            // bits. The 32-bit branch treats -1 and 4294967295 alike.
            if (x < INT16_MIN || x > UINT16_MAX) return false;
            uint16_t s = static_cast<uint16_t>(x);
            memcpy(p + 2 * k, &s, 2);
          } else {
            if (x < INT32_MIN || x > static_cast<long long>(UINT32_MAX)) return false;
            uint32_t w = static_cast<uint32_t>(x);
            memcpy(p + 4 * k, &w, 4);
          }
        }
      }
      at += c * width;
    }
    *filled = at;
    return true;
  }
};

// Upper bounds from the file's size: a text element of 4 bytes takes at least 2 characters, a
// pair at least 4.
uint64_t text_bytes_bound(FILE *f) { return 4 * static_cast<uint64_t>(file_size(f) > 0 ? file_size(f) : 0); }

// The header of the text form: S zeroed bytes filled from its two pairs, owned by the header.
QNDR_voice_header *read_text_header(TextReader &t) {
  uint64_t s, n, filled = 0;
  if (!t.count(&s, QNDR_VOICE_HEADER_MAX_SZ) || s < QNDR_VOICE_HEADER_MIN_SZ || !t.count(&n, 2) ||
      n != 2)
    return nullptr;
  char *bytes = static_cast<char *>(QNTP_malloc(s));
  QNDR_voice_header *h = nullptr;
  // The pairs must fill the header exactly; a text that describes fewer bytes than its stated size
  // is refused.
  if (bytes && t.pairs(n, bytes, s, &filled) && filled == s) h = QNDR_voice_header_new_const(bytes, s);
  if (!h) {
    QNTP_free(bytes);
    return nullptr;
  }
  QNDR_voice_header_delete_vdata(h);
  return h;
}

// ---- saving -------------------------------------------------------------------------------------

// The voice data of a voice being built: through a mapped temporary file while it is below the
// limit, else in memory, and the file again when the memory cannot be had.
struct Scratch {
  char *data = nullptr;
  uint64_t size = 0;
  // Tells release() what data is: 0 or more means a mapping of the temporary file, -1 means an
  // allocated buffer or nothing.
  int fd = -1;
  // mkstemp writes the chosen name over the template, so each object needs its own writable copy,
  // which release() later unlinks.
  char path[sizeof QNDR_VOICE_TMP_TEMPLATE] = QNDR_VOICE_TMP_TEMPLATE;

  bool map_file() {
    fd = mkstemp(path);
    if (fd < 0) return false;
    void *m = MAP_FAILED;
    // Writing one byte at size - 1 extends the new file to its full length; touching a mapped page
    // beyond the end of a file raises SIGBUS. The size must not be 0 here, which make() sees to.
    if (pwrite(fd, "", 1, static_cast<off_t>(size - 1)) == 1)
      m = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
      // data is still null at this point, so release() only closes and removes the file.
      release();
      return false;
    }
    data = static_cast<char *>(m);
    return true;
  }
  bool make(uint64_t n) {
    size = n;
    // Empty data still gets a one-byte buffer, so a null pointer keeps meaning failure.
    if (n == 0) return (data = QNDR_voice_data_new(1)) != nullptr;
    if (n < QNDR_VOICE_SAVE_MAP_LIMIT && map_file()) return true;
    data = QNDR_voice_data_new(n);
    // Reached for data at or above the limit, or when the mapping failed; the file is then tried
    // if memory runs out.
    return data || map_file();
  }
  void release() {
    if (fd >= 0) {
      if (data) munmap(data, static_cast<size_t>(size));
      close(fd);
      unlink(path);
      fd = -1;
    } else {
      QNDR_voice_data_delete(data);
    }
    // Cleared so that the destructor finds nothing left to free after an earlier release.
    data = nullptr;
  }
  ~Scratch() { release(); }
};

// Such a voice has no complete image in memory to write out, so every voice save stops here with a
// message.
bool left_in_file(const QNDR_voice *v) {
  if (!v->tdat_in_file && !v->audio_in_file) return false;
  QNTP_dump_printf("%s", kLeftInFile);
  return true;
}

// The header and data bytes of the voice as they are saved: a voice being built is given its
// LOAD_VERSION and layout values and filled into fresh buffers; any other is its image.
struct Saved {
  // These point either into the voice's own image or into the two buffers below, so they are valid
  // only while both the voice and this object live.
  const char *header = nullptr, *data = nullptr;
  uint64_t header_sz = 0, data_sz = 0;
  char *header_buf = nullptr;
  Scratch scratch;
  ~Saved() { QNDR_voice_data_delete(header_buf); }

  // Fills the fields above or returns false. A voice being built is changed by it, as its header
  // receives new values.
  bool make(QNDR_voice *v) {
    if (left_in_file(v)) return false;
    if (v->type != QNDR_VOICE_TYPE_BUILD) {
      header_sz = static_cast<uint64_t>(QNDR_voice_header_header_sz(v->header));
      // Without this test the subtraction below could wrap to a huge data size.
      if (!v->image || header_sz > v->image_sz) return false;
      header = v->image;
      data = v->image + header_sz;
      data_sz = v->image_sz - header_sz;
      return true;
    }
    // Set before finalising, because the sizes and the header bytes taken afterwards must already
    // include this value.
    QNDR_voice_header_set_value(v->header, "LOAD_VERSION", -1, QNDR_voice_load_version(), -1);
    if (!QNDR_voice_header_finalise(v)) return false;
    header_sz = QNDR_voice_header_data_sz(v->header);
    data_sz = QNDR_voice_data_sz(v);
    header_buf = QNDR_voice_data_new(header_sz);
    if (!header_buf || !scratch.make(data_sz)) return false;
    QNDR_voice_header_fill_data(v->header, header_buf);
    // The fill returns the end of what it wrote; anything but the size worked out beforehand means
    // the header's layout would not match the data, so the save is refused.
    if (QNDR_voice_fill_data(v, scratch.data) != scratch.data + data_sz) return false;
    header = header_buf;
    data = scratch.data;
    return true;
  }
};

// Writes n elements of the pair's type from p, each reversed.
bool write_swapped(FILE *f, const char *p, uint32_t count, uint32_t type) {
  uint64_t width = type == QNTP_IMAGEDESC_BYTES ? 1 : type == QNTP_IMAGEDESC_INT16 ? 2 : 4;
  // Single bytes have no order to reverse.
  if (width == 1) return write_all(f, p, count);
  std::vector<char> buf;
  const uint64_t per = 65536;
  for (uint64_t done = 0; done < count;) {
    // Works on at most 65536 elements at a time, which keeps the buffer at 256 KiB or less for the
    // widest type.
    uint64_t k = count - done < per ? count - done : per;
    buf.resize(static_cast<size_t>(k * width));
    // Byte b of an element comes from its mirror position: with a width of 4, the bytes 01 02 03
    // 04 go out as 04 03 02 01.
    for (uint64_t i = 0; i < k; ++i)
      for (uint64_t b = 0; b < width; ++b) buf[i * width + b] = p[(done + i) * width + width - 1 - b];
    if (!write_all(f, buf.data(), buf.size())) return false;
    done += k;
  }
  return true;
}

// Walks the count and type pairs in step with the bytes they describe. The pairs must cover the
// data exactly, which the caller checks beforehand.
bool write_part_swapped(FILE *f, const char *data, const uint32_t *pairs, uint32_t n) {
  QNTP_dump_printf("%s", kSavingSwapped);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t count = pairs[2 * i], type = pairs[2 * i + 1];
    QNTP_dump_printf("Swapping %u elements of type %u\n", count, type);
    if (!write_swapped(f, data, count, type)) return false;
    // Ten elements of type 3 move data on by 20 bytes, where the next pair begins. The step has to
    // match the width used when writing.
    data += static_cast<uint64_t>(count) * (type == 0 ? 1 : type == 3 ? 2 : 4);
  }
  return true;
}

}  // namespace

extern "C" {

// Tries the binary layout first and then the text layout at the same offset. An unopenable path or
// a negative offset is reported apart from a file that is not a voice.
int32_t QNDR_check_voice_offset(const char *path, int64_t offset) {
  if (offset < 0) return QNDR_VOICE_CHECK_NO_FILE;
  File in(path);
  if (!in.f) return QNDR_VOICE_CHECK_NO_FILE;
  // The identifier starts at byte 12 and takes 17 bytes with its terminator, so the version starts
  // at byte 29.
  char head[12 + 17 + 4];
  if (read_at(in.f, offset, head, sizeof head) && memcmp(head + 12, kHeaderId, 16) == 0)
    return memcmp(head + 29, kLoadVersion, 3) == 0 ? QNDR_VOICE_CHECK_BINARY
                                                  : QNDR_VOICE_CHECK_BINARY_OTHER;
  File text(path, "r");
  if (!text.f || fseeko(text.f, static_cast<off_t>(offset), SEEK_SET) != 0)
    return QNDR_VOICE_CHECK_NOT_VOICE;
  TextReader t{text.f};
  long long v;
  // The nine numbers are the header size, the pair count, the first pair's count and type, its
  // three words (the 12 bytes before the identifier in binary), and the second pair's count and
  // type.
  for (int i = 0; i < 9; ++i)
    if (!t.number(&v)) return QNDR_VOICE_CHECK_NOT_VOICE;
  // One separator comes before the raw bytes, so the identifier starts at 1 and the version at 18.
  char id[1 + 17 + 4];
  if (!read_all(text.f, id, sizeof id) || memcmp(id + 1, kHeaderId, 16) != 0)
    return QNDR_VOICE_CHECK_NOT_VOICE;
  return memcmp(id + 18, kLoadVersion, 3) == 0 ? QNDR_VOICE_CHECK_TEXT : QNDR_VOICE_CHECK_TEXT_OTHER;
}

int32_t QNDR_check_voice(const char *path) { return QNDR_check_voice_offset(path, 0); }

// Looks only at the first word, not at the identifier. It returns 0 for a reversed size and also
// when the file cannot be read.
int32_t QNDR_check_voice_endianess(const char *path) {
  File in(path);
  char word[4];
  if (!in.f || !read_all(in.f, word, 4)) return 0;
  return reversed_size(qn::io::get_u32(word, 0)) ? 0 : 1;
}

QNDR_voice *QNDR_load_voice_offset(const char *path, int64_t offset, int32_t map) {
  return load_offset(path, offset, map, UINT64_MAX);
}

QNDR_voice *QNDR_load_voice(const char *path) { return QNDR_load_voice_offset(path, 0, 0); }

QNDR_voice *QNDR_load_voicef(const char *path) { return QNDR_load_voice_offset(path, 0, 0); }

QNDR_voice *QNDR_load_voice_emb_offset(const char *path, int32_t audio_only, int64_t offset) {
  return load_emb(path, audio_only, offset, UINT64_MAX);
}

QNDR_voice *QNDR_load_voice_emb(const char *path, int32_t audio_only) {
  return QNDR_load_voice_emb_offset(path, audio_only, 0);
}

QNDR_voice *QNDR_load_voicef_emb(const char *path, int32_t audio_only) {
  return QNDR_load_voice_emb_offset(path, audio_only, 0);
}

QNDR_voice *QNDR_load_tpdb_voicef_pattern(const char *path, int32_t load_type,
                                          const char *pattern) {
  // The load types are compared as a continuous range, so a value outside it is refused before the
  // container is searched.
  if (!path || load_type < QNDR_VOICE_LOAD_MEMORY || load_type > QNDR_VOICE_LOAD_MEMMAP) return nullptr;
  int64_t offset = 0;
  uint64_t length = 0;
  if (!find_voice_object(path, pattern, &offset, &length)) return nullptr;
  // The image must lie within its object, not run on into the objects after it.
  switch (load_type) {
    case QNDR_VOICE_LOAD_EMB:
      return load_emb(path, 0, offset, length);
    case QNDR_VOICE_LOAD_EMB_AUDIO:
      return load_emb(path, 1, offset, length);
    // Only the memory and mapped types get here; the comparison turns them into the map flag.
    default:
      return load_offset(path, offset, load_type == QNDR_VOICE_LOAD_MEMMAP, length);
  }
}

QNDR_voice *QNDR_load_tpdb_voicef(const char *path, int32_t load_type) {
  return QNDR_load_tpdb_voicef_pattern(path, load_type, "");
}

QNDR_voice_header *QNDR_load_voice_header_offset(const char *path, int64_t offset) {
  bool swapped = false;
  // The byte-order result is dropped, so an image that cannot be loaded as a voice here may still
  // give its header.
  return path ? read_header(path, offset, &swapped) : nullptr;
}

QNDR_voice_header *QNDR_load_voice_header(const char *path) {
  return QNDR_load_voice_header_offset(path, 0);
}

QNDR_voice_header *QNDR_load_tpdb_voice_header(const char *path) {
  int64_t offset = 0;
  uint64_t length = 0;
  if (!path || !find_voice_object(path, "", &offset, &length)) return nullptr;
  return QNDR_load_voice_header_offset(path, offset);
}

// Rebuilds the binary image, header then data, from the text form and makes the voice over it. The
// header and data pairs are read from one stream, so their order matters.
QNDR_voice *QNDR_load_voice_xplatform(const char *path) {
  int32_t check = QNDR_check_voice(path);
  if (check != QNDR_VOICE_CHECK_TEXT && check != QNDR_VOICE_CHECK_TEXT_OTHER) return nullptr;
  File in(path, "r");
  if (!in.f) return nullptr;
  TextReader t{in.f};
  QNDR_voice_header *h = read_text_header(t);
  if (!h) return nullptr;
  uint64_t s = static_cast<uint64_t>(QNDR_voice_header_header_sz(h)), d = 0, n = 0;
  // A text of 1000 characters gives a bound of 4000, so a size the text could not hold is refused
  // before the image is allocated.
  uint64_t bound = text_bytes_bound(in.f);
  bool ok = parse_u64(QNDR_voice_header_keyval(h, "VOICE_DATA_SZ", -1), &d) &&
            parse_u64(QNDR_voice_header_keyval(h, "VOICE_DESC_SZ", -1), &n) && d <= bound &&
            n <= bound;
  char *image = ok ? QNDR_voice_data_new(s + d) : nullptr;
  uint64_t filled = 0;
  if (image) {
    // The header's bytes are copied before the header that owns them is deleted below.
    memcpy(image, QNDR_voice_header_data(h), static_cast<size_t>(s));
    ok = t.pairs(n, image + s, d, &filled) && filled == d;
  }
  QNDR_voice_header_delete(h);
  QNDR_voice *v = ok && image ? QNDR_voice_new_const(image, s + d) : nullptr;
  if (!v) QNDR_voice_data_delete(image);
  return v;
}

QNDR_voice *QNDR_load_voicef_xplatform(const char *path) { return QNDR_load_voice_xplatform(path); }

// Despite the name, the image includes the voice header; what is absent is the separate header
// section in front. The text starts with the image size and the number of pairs.
QNDR_voice *QNDR_load_voice_xplatform_headerless(const char *path) {
  File in(path, "r");
  if (!in.f) return nullptr;
  TextReader t{in.f};
  uint64_t bound = text_bytes_bound(in.f), size = 0, n = 0, filled = 0;
  if (!t.count(&size, bound) || !t.count(&n, bound)) return nullptr;
  char *image = QNDR_voice_data_new(size);
  QNDR_voice *v = nullptr;
  if (image && t.pairs(n, image, size, &filled) && filled == size) v = QNDR_voice_new_const(image, size);
  if (!v) QNDR_voice_data_delete(image);
  return v;
}

QNDR_voice_header *QNDR_load_voice_header_xplatform(const char *path) {
  int32_t check = QNDR_check_voice(path);
  if (check != QNDR_VOICE_CHECK_TEXT && check != QNDR_VOICE_CHECK_TEXT_OTHER) return nullptr;
  File in(path, "r");
  if (!in.f) return nullptr;
  TextReader t{in.f};
  return read_text_header(t);
}

// Reads a 32-bit size and then that many bytes, which hold the header and the data, as
// QNDR_save_voice_headerless writes them. The size word is taken in this machine's byte order.
QNDR_voice *QNDR_load_voice_headerless(const char *path) {
  File in(path);
  char word[4];
  if (!in.f || !read_all(in.f, word, 4)) return nullptr;
  uint64_t size = qn::io::get_u32(word, 0);
  int64_t fsize = file_size(in.f);
  // The first test keeps fsize - 4 from going negative. A file of 1004 bytes can hold an image of
  // at most 1000.
  if (fsize < 4 || size > static_cast<uint64_t>(fsize) - 4) return nullptr;
  char *image = QNDR_voice_data_new(size);
  QNDR_voice *v = nullptr;
  if (image && read_all(in.f, image, size)) v = QNDR_voice_new_const(image, size);
  if (!v) QNDR_voice_data_delete(image);
  return v;
}

int QNDR_save_voice(QNDR_voice *voice, const char *path) {
  if (!voice || !path) return 0;
  Saved s;
  if (!s.make(voice)) return 0;
  // Opened only once the bytes are ready, so a voice that cannot be saved leaves an existing file
  // at the path untouched.
  File out(path, "wb");
  return out.f && write_all(out.f, s.header, s.header_sz) && write_all(out.f, s.data, s.data_sz) &&
         out.close();
}

int QNDR_save_voice_header(const QNDR_voice_header *header, const char *path) {
  if (!header || !path) return 0;
  uint64_t n = QNDR_voice_header_data_sz(header);
  char *buf = nullptr;
  const char *bytes = QNDR_voice_header_data(header);
  // A header that is still dynamic, or has no bytes of its own, is laid out into a fresh buffer;
  // otherwise its bytes are written as they stand.
  if (QNDR_voice_header_isdynam(header) || !bytes) {
    buf = QNDR_voice_data_new(n);
    if (!buf) return 0;
    QNDR_voice_header_fill_data(header, buf);
    bytes = buf;
  }
  File out(path, "wb");
  bool ok = out.f && write_all(out.f, bytes, n) && out.close();
  QNDR_voice_data_delete(buf);
  return ok;
}

int QNDR_save_voice_headerless(QNDR_voice *voice, const char *path) {
  if (!voice || !path) return 0;
  Saved s;
  if (!s.make(voice)) return 0;
  uint64_t total = s.header_sz + s.data_sz;
  // The size must fit the 32-bit word in front, so an image of 4 GiB or more is refused before the
  // output is opened.
  if (total > UINT32_MAX) return 0;
  char word[4];
  qn::io::put_u32(word, static_cast<uint32_t>(total), 0);
  File out(path, "wb");
  return out.f && write_all(out.f, word, 4) && write_all(out.f, s.header, s.header_sz) &&
         write_all(out.f, s.data, s.data_sz) && out.close();
}

int QNDR_save_voice_reverse_endian(QNDR_voice *voice, const char *path) {
  if (!voice || !path) return 0;
  Saved s;
  if (!s.make(voice)) return 0;
  uint32_t header_pairs[4];
  QNDR_voice_header_fill_desc(voice->header, header_pairs);
  uint32_t n = QNDR_voice_desc_sz(voice);
  // One spare pair is allocated, so the vector is not empty even when the description has no
  // pairs.
  std::vector<uint32_t> pairs(2 * static_cast<size_t>(n) + 2);
  uint32_t *end = QNDR_voice_fill_desc(voice, pairs.data());
  // The count is taken again from where the fill stopped, so only pairs actually written are used.
  n = static_cast<uint32_t>((end - pairs.data()) / 2);
  // Pairs that do not describe the bytes exactly would reverse the wrong ones.
  if (!qn::voiceimage::desc_covers(header_pairs, 2, s.header_sz) ||
      !qn::voiceimage::desc_covers(pairs.data(), n, s.data_sz)) {
    QNTP_dump_printf("%s", kBadDesc);
    return 0;
  }
  File out(path, "wb");
  return out.f && write_part_swapped(out.f, s.header, header_pairs, 2) &&
         write_part_swapped(out.f, s.data, pairs.data(), n) && out.close();
}

}  // extern "C"

// Model files: every neural model of the library is stored in a container of
// a 29-byte header followed by the (enciphered) network body. The readers
// check the file's size and header, read the body into memory in one piece and
// decipher it in place (see encode.h).
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The container header, byte for byte as it stands in the file. Single-byte
// fields are signed: 0x80..0xFF read as negative values.
struct _s_model_head {
  int8_t magic;        // 0x11 (the marker may stand here or in tail_magic)
  char v[4];           // model version, four characters, no terminator
  int8_t e;            // cipher scheme of the body: 1, 2 or 3; others leave it as stored
  char id[15];         // identifier, NUL-padded when shorter than 15 characters
  int8_t fw;           // printed only
  int8_t l;            // printed only
  int8_t xor_count;    // XOR range of scheme 3
  int8_t des_count;    // DES range of scheme 3
  char reserved[3];    // not read
  int8_t tail_magic;   // second place of the 0x11 marker
};
static_assert(sizeof(_s_model_head) == 29, "the model header is 29 bytes");

// Size and marker of a container.
constexpr int kModelHeadSize = 29;
constexpr int64_t kModelFileMinSize = 800;
constexpr int64_t kModelFileMaxSize = 2000000000;
constexpr int8_t kModelMagic = 0x11;

// Reading modes: 1 reads a container; any other value reads the whole file as
// a plain body without a header.
constexpr int kModelModeContainer = 1;

// Checks an open stream's size (800 to 2,000,000,000 bytes) and, in mode 1,
// reads and checks the header into `head`. On 0, `len` is the body length and
// the stream stands at the first body byte. On -1 the stream has been closed
// and a level-1 message logged. `path` is used only in messages.
int get_model_header(const char* path, _s_model_head& head, int64_t& len, FILE* file, int mode);

// The same check under the name the holder form uses.
int get_model_buffer(const char* path, _s_model_head& head, int64_t& len, FILE* file, int mode);

// Reads and (mode 1) deciphers a model file. Returns the body, allocated with
// malloc and owned by the caller (release with free()), or nullptr with a
// level-1 message. `len` receives the body length, `head` the header (mode 1).
unsigned char* read_model_from_file(std::string path, int64_t& len, int mode, _s_model_head& head);

// Holder form: the body goes into `buf` (the array it held before is
// released). Returns 0, or -1 with a level-1 message; on -1 `buf` is empty.
int read_model_from_file(std::string path, std::unique_ptr<unsigned char[]>& buf, int64_t& len,
                         int mode);

// The two readers on a stream the caller opened for reading in byte mode;
// the stream is closed on every path. `path` is used only in messages. The
// file readers above open the path and call these.
unsigned char* read_model_from_stream(const char* path, FILE* file, int64_t& len, int mode,
                                      _s_model_head& head);
int read_model_from_stream(const char* path, FILE* file, std::unique_ptr<unsigned char[]>& buf,
                           int64_t& len, int mode);

// Opens a file of the models directory (a model or a dictionary) for reading
// in byte mode, only when it is a regular file: it is opened without
// blocking, so a pipe or a device planted there neither blocks start-up nor
// runs on forever. The stream, or nullptr with `why` (when given) saying why:
// "cannot be opened: <reason>" or "is not a regular file". Nothing is logged.
FILE* open_model_dir_file(const std::string& path, std::string* why = nullptr);

// The identifier in a model file's header (at most 15 characters, up to the
// first NUL). 0, or -1 with `id` empty when the file cannot be opened or is
// no container (size window or marker); nothing is logged.
int read_model_identifier(const std::string& path, std::string& id);

// Whether dir/file carries the identifier of the model it is named after:
// the file name without ".p" ("card" for "card.p"). VYR_ERR_OTHER_MODEL
// (-1005, error_def.h) with a level-1 message when its header names another model; 0 when it names this one, and
// also when the header cannot be read, which the loader then reports.
int check_model_identifier(const std::string& dir, const char* file);

// ---- reading ahead ----------------------------------------------------------------

// A container read and deciphered ahead of its loader (start-up does this for
// all its files at once, on threads of their own).
using ModelBytes = std::shared_ptr<const std::vector<unsigned char>>;
struct PreparedModelBody {
  bool ok = false;  // a container that passed the checks of the reader, deciphered
  _s_model_head head{};
  ModelBytes raw;   // the body as stored; files of equal content share it
  ModelBytes body;  // deciphered; likewise shared
};

// The first half of reading ahead: the header and stored body of a container,
// with the checks of the reader but no log line, on any thread. False
// wherever the reader would fail (the reader then reports it).
bool read_model_ahead(const std::string& path, PreparedModelBody& out);

// The second half: deciphers a copy of the stored body into `body` and sets
// `ok`. Nothing to do for a failed read.
void decipher_model_ahead(PreparedModelBody& prepared);

// read_model_from_file in mode 1, with the same checks, results and log lines,
// except that a body stored exactly as the one `prepared` returns was read
// (the same bytes under a header of the same cipher fields) is not deciphered
// again but copied from it. `prepared` is asked once the stored body has been
// read from the file, so that a caller may wait in it for work done
// elsewhere; it may return nullptr.
using PreparedModelSource = std::function<const PreparedModelBody*()>;
unsigned char* read_prepared_model(const std::string& path, int64_t& len, _s_model_head& head,
                                   const PreparedModelSource& prepared);
int read_prepared_model(const std::string& path, std::unique_ptr<unsigned char[]>& buf, int64_t& len,
                        const PreparedModelSource& prepared);

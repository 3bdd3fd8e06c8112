// Model-file readers: size window, header check, one read of the body, and
// deciphering in place.
#include "model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "encode.h"
#include "error_def.h"
#include "vyr_log.h"

namespace {

// A null pointer passed to a %s conversion is undefined behaviour, so null becomes an empty text
// before the path reaches a log line.
const char* safe_path(const char* path) { return path != nullptr ? path : ""; }

// Stream size, or -1 when the position cannot be queried.
int64_t stream_size(FILE* file) {
  // The size is the offset of the end, so the stream is left standing there. Callers seek back to
  // 0 before their first read, which would otherwise meet the end of the file at once.
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t pos = ftello(file);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

// The identifier text of a header: up to 15 bytes, ending at the first NUL.
std::string identifier_text(const _s_model_head& head) {
  // The bound comes first because an identifier of 15 characters has no NUL in the field. The loop
  // then stops at n = 15 instead of running on into fw.
  std::size_t n = 0;
  while (n < sizeof(head.id) && head.id[n] != '\0') ++n;
  return std::string(head.id, n);
}

}  // namespace

FILE* open_model_dir_file(const std::string& path, std::string* why) {
  // O_NONBLOCK makes the open of a pipe without a writer return at once, so control reaches the
  // type check below. O_CLOEXEC keeps the descriptor out of programs the process may exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (why != nullptr) *why = std::string("cannot be opened: ") + std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  // The check asks the open descriptor, not the path, so it judges the very file that will be read
  // even if the path is replaced in the meantime.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (why != nullptr) *why = "is not a regular file";
    return nullptr;
  }
  // On success the stream owns fd and fclose releases both. On failure fd is still ours and is
  // closed by hand, after the message has been built, because close may overwrite errno.
  FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    if (why != nullptr) *why = std::string("cannot be opened: ") + std::strerror(errno);
    ::close(fd);
  }
  return file;
}

int get_model_header(const char* path, _s_model_head& head, int64_t& len, FILE* file, int mode) {
  path = safe_path(path);
  if (file == nullptr) {
    vyr_log(1, "open model file [%s] fail.", path);
    return -1;
  }
  const int64_t size = stream_size(file);
  // A failed size query arrives as -1 and falls below the minimum, so it needs no branch of its
  // own. The minimum also guarantees room for the 29-byte header, and the maximum lies below 2^31
  // - 1, so an accepted size survives the cast to int in the messages.
  if (size < kModelFileMinSize || size > kModelFileMaxSize) {
    vyr_log(1, "model file [%s] length is invalid = %d.", path, static_cast<int>(size));
    fclose(file);
    return -1;
  }
  vyr_log(1, "load model [%s]=%d", path, static_cast<int>(size));
  if (fseeko(file, 0, SEEK_SET) != 0) {
    vyr_log(1, "read model file [%s] error", path);
    fclose(file);
    return -1;
  }
  len = size;
  // A plain body starts at offset 0, where the stream now stands, and its length is the whole
  // file. In this case head is left as the caller passed it.
  if (mode != kModelModeContainer) return 0;

  if (fread(&head, 1, sizeof(head), file) != sizeof(head)) {
    vyr_log(1, "read model file [%s] too short", path);
    fclose(file);
    return -1;
  }
  // One marker in either place is enough; the file is refused only when both bytes differ from
  // 0x11.
  if (head.magic != kModelMagic && head.tail_magic != kModelMagic) {
    vyr_log(1, "model file format is not valid[%s]", path);
    fclose(file);
    return -1;
  }

  // The version field has no terminator, so it is copied into a zeroed array whose fifth byte ends
  // the string.
  char version[5] = {0};
  std::memcpy(version, head.v, sizeof(head.v));
  // Single-byte fields are widened as signed values, so 0x83 prints as ffffff83.
  vyr_log(0, "v[%s] e[%02x] id[%s] fw[%02x] l[%02x]", version,
          static_cast<unsigned>(static_cast<int>(head.e)), identifier_text(head).c_str(),
          static_cast<unsigned>(static_cast<int>(head.fw)),
          static_cast<unsigned>(static_cast<int>(head.l)));
  // The header has been consumed, so only the body counts from here: a file of 800 bytes leaves
  // 771.
  len = size - kModelHeadSize;
  return 0;
}

int get_model_buffer(const char* path, _s_model_head& head, int64_t& len, FILE* file, int mode) {
  return get_model_header(path, head, len, file, mode);
}

namespace {

// The part of the reader after the header: the stream stands at the first body
// byte and `len` is the body length. Reads it into a malloc'ed buffer and (mode
// 1) deciphers it; closes the stream on every path.
unsigned char* read_body(const char* path, FILE* file, int64_t& len, int mode, const _s_model_head& head) {
  // The header check has already run, so len is at least 771 here and the allocation is never
  // asked for zero or a negative size.
  auto* buffer = static_cast<unsigned char*>(malloc(static_cast<size_t>(len)));
  if (buffer == nullptr) {
    vyr_log(1, "malloc memory %d error", static_cast<int>(len));
    fclose(file);
    len = 0;
    return nullptr;
  }
  // The length was measured earlier, so a file that has shrunk since gives a short read. That
  // counts as failure, and the partial body is freed rather than handed out.
  if (fread(buffer, 1, static_cast<size_t>(len), file) != static_cast<size_t>(len)) {
    free(buffer);
    vyr_log(1, "read model file [%s] error", path);
    fclose(file);
    len = 0;
    return nullptr;
  }
  fclose(file);
  // An unknown scheme leaves the body as stored (scheme 0 is a plain body).
  if (mode == kModelModeContainer) decode_model_buffer(buffer, static_cast<long>(len), head);
  return buffer;
}

// The same into a holder; 0 or -1.
int read_body(const char* path, FILE* file, std::unique_ptr<unsigned char[]>& buf, int64_t& len, int mode,
              const _s_model_head& head) {
  // The nothrow form turns a lack of memory into an empty holder and -1, matching the malloc
  // reader, instead of an exception that would leave the stream open.
  buf.reset(new (std::nothrow) unsigned char[static_cast<size_t>(len)]);
  if (!buf) {
    vyr_log(1, "malloc memory %d error", static_cast<int>(len));
    fclose(file);
    len = 0;
    return -1;
  }
  if (fread(buf.get(), 1, static_cast<size_t>(len), file) != static_cast<size_t>(len)) {
    buf.reset();
    vyr_log(1, "read model file [%s] error", path);
    fclose(file);
    len = 0;
    return -1;
  }
  fclose(file);
  if (mode == kModelModeContainer) decode_model_buffer(buf.get(), static_cast<long>(len), head);
  return 0;
}

}  // namespace

unsigned char* read_model_from_stream(const char* path, FILE* file, int64_t& len, int mode,
                                      _s_model_head& head) {
  path = safe_path(path);
  len = 0;
  if (get_model_header(path, head, len, file, mode) != 0) {
    len = 0;
    return nullptr;
  }
  return read_body(path, file, len, mode, head);
}

int read_model_from_stream(const char* path, FILE* file, std::unique_ptr<unsigned char[]>& buf,
                           int64_t& len, int mode) {
  path = safe_path(path);
  // Whatever the holder had is no model once a read starts; a failed read
  // must not leave a stale or half-read body behind either.
  buf.reset();
  _s_model_head head;
  // Outside container mode nothing fills the header, and it is still passed on to read_body.
  // Zeroing gives it defined contents there.
  std::memset(&head, 0, sizeof(head));
  if (get_model_buffer(path, head, len, file, mode) != 0) {
    len = 0;
    return -1;
  }
  return read_body(path, file, buf, len, mode, head);
}

bool read_model_ahead(const std::string& path, PreparedModelBody& out) {
  out = PreparedModelBody();
  FILE* file = open_model_dir_file(path);
  if (file == nullptr) return false;
  const int64_t size = stream_size(file);
  // The order of the chain matters: the seek must precede the read, and the markers are looked at
  // only once the full header has arrived.
  bool ok = size >= kModelFileMinSize && size <= kModelFileMaxSize && fseeko(file, 0, SEEK_SET) == 0 &&
            fread(&out.head, 1, sizeof(out.head), file) == sizeof(out.head) &&
            (out.head.magic == kModelMagic || out.head.tail_magic == kModelMagic);
  if (ok) {
    try {
      // The vector throws when memory is short. Catching it here lets the stream still be closed
      // below and turns the shortage into a plain false.
      auto raw = std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(size - kModelHeadSize));
      ok = fread(raw->data(), 1, raw->size(), file) == raw->size();
      out.raw = std::move(raw);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  std::fclose(file);
  // A short body read has already stored its buffer in out, so a failure clears the whole record
  // again and no half-read body stays behind.
  if (!ok) out = PreparedModelBody();
  return ok;
}

void decipher_model_ahead(PreparedModelBody& prepared) {
  if (!prepared.raw) return;
  // The deciphering works in place, so it gets a copy. The stored bytes must stay unchanged
  // because same_as_prepared later compares a freshly read body with them.
  auto body = std::make_shared<std::vector<unsigned char>>(*prepared.raw);
  decode_model_buffer(body->data(), static_cast<long>(body->size()), prepared.head);
  prepared.body = std::move(body);
  // Set last, so that ok implies both raw and body are present.
  prepared.ok = true;
}

namespace {

// Whether `stored`, read under `head`, deciphers to the prepared body: the
// same stored bytes under the same cipher fields.
bool same_as_prepared(const unsigned char* stored, int64_t len, const _s_model_head& head,
                      const PreparedModelBody* prepared) {
  // The null and size tests come first because they make the memcmp valid, and it is also the
  // costliest test. The cipher fields must match too, since equal stored bytes under another
  // scheme or range would decipher differently; a different version or identifier does not matter.
  return prepared != nullptr && prepared->ok && prepared->raw && prepared->body && len >= 0 &&
         static_cast<uint64_t>(len) == prepared->raw->size() && prepared->body->size() == prepared->raw->size() &&
         head.e == prepared->head.e && head.des_count == prepared->head.des_count &&
         head.xor_count == prepared->head.xor_count &&
         std::memcmp(stored, prepared->raw->data(), static_cast<size_t>(len)) == 0;
}

// Opens and checks a container as the plain reader does (its lines, its
// answers), leaving the stream at the body; nullptr after a failure.
FILE* open_container(const std::string& path, _s_model_head& head, int64_t& len) {
  len = 0;
  FILE* file = open_model_dir_file(path);
  if (file == nullptr) {
    vyr_log(1, "open model file [%s] fail.", path.c_str());
    return nullptr;
  }
  // After a failure the stream has already been closed by get_model_header, so it must not be
  // closed again here.
  if (get_model_header(path.c_str(), head, len, file, kModelModeContainer) != 0) {
    len = 0;
    return nullptr;
  }
  return file;
}

// Deciphers the stored body in `buffer`, or copies the prepared one over it.
void decipher_or_take(unsigned char* buffer, int64_t len, const _s_model_head& head,
                      const PreparedModelSource& prepared) {
  // An empty std::function throws when called, hence the test. Without a source, or when it
  // returns nullptr, the body is deciphered in the ordinary way.
  const PreparedModelBody* p = prepared ? prepared() : nullptr;
  if (same_as_prepared(buffer, len, head, p))
    std::memcpy(buffer, p->body->data(), static_cast<size_t>(len));
  else
    decode_model_buffer(buffer, static_cast<long>(len), head);
}

}  // namespace

unsigned char* read_prepared_model(const std::string& path, int64_t& len, _s_model_head& head,
                                   const PreparedModelSource& prepared) {
  FILE* file = open_container(path, head, len);
  if (file == nullptr) return nullptr;
  // Read as stored (mode 0 reads the body without deciphering it).
  unsigned char* buffer = read_body(path.c_str(), file, len, 0, head);
  if (buffer != nullptr) decipher_or_take(buffer, len, head, prepared);
  return buffer;
}

int read_prepared_model(const std::string& path, std::unique_ptr<unsigned char[]>& buf, int64_t& len,
                        const PreparedModelSource& prepared) {
  buf.reset();
  _s_model_head head;
  std::memset(&head, 0, sizeof(head));
  FILE* file = open_container(path, head, len);
  if (file == nullptr) return -1;
  if (read_body(path.c_str(), file, buf, len, 0, head) != 0) return -1;
  decipher_or_take(buf.get(), len, head, prepared);
  return 0;
}

unsigned char* read_model_from_file(std::string path, int64_t& len, int mode, _s_model_head& head) {
  len = 0;
  FILE* file = open_model_dir_file(path);
  if (file == nullptr) {
    vyr_log(1, "open model file [%s] fail.", path.c_str());
    return nullptr;
  }
  return read_model_from_stream(path.c_str(), file, len, mode, head);
}

int read_model_from_file(std::string path, std::unique_ptr<unsigned char[]>& buf, int64_t& len,
                         int mode) {
  // The stream reader empties the holder too, but a failed open returns before reaching it, and
  // the old body must be gone in that case as well.
  buf.reset();
  FILE* file = open_model_dir_file(path);
  if (file == nullptr) {
    vyr_log(1, "open model file [%s] fail.", path.c_str());
    len = 0;
    return -1;
  }
  return read_model_from_stream(path.c_str(), file, buf, len, mode);
}

int read_model_identifier(const std::string& path, std::string& id) {
  id.clear();
  FILE* file = open_model_dir_file(path);
  if (file == nullptr) return -1;
  _s_model_head head;
  const int64_t size = stream_size(file);
  const bool ok = size >= kModelFileMinSize && size <= kModelFileMaxSize && fseeko(file, 0, SEEK_SET) == 0 &&
                  fread(&head, 1, sizeof(head), file) == sizeof(head) &&
                  (head.magic == kModelMagic || head.tail_magic == kModelMagic);
  // Closed before the result is examined, so both outcomes release the stream. The identifier is
  // taken from head only when the read succeeded, as head is not initialised.
  std::fclose(file);
  if (!ok) return -1;
  id = identifier_text(head);
  return 0;
}

int check_model_identifier(const std::string& dir, const char* file) {
  const std::string name = file != nullptr ? file : "";
  const std::size_t dot = name.rfind(".p");
  // The suffix is removed only at the very end of the name. For "card.p" the dot is at 4 and 4 + 2
  // equals the length 6, giving "card"; "a.p.bin" has it at 1, and 3 is not 7, so the name stays
  // whole.
  const std::string expected = dot != std::string::npos && dot + 2 == name.size() ? name.substr(0, dot) : name;
  const std::string path = dir + "/" + name;
  std::string id;
  if (read_model_identifier(path, id) != 0 || id == expected) return 0;
  vyr_log(1, "model file [%s] holds the model \"%s\", not \"%s\"", path.c_str(), id.c_str(), expected.c_str());
  return VYR_ERR_OTHER_MODEL;
}

// Benchmarks: standard output silenced while an object lives. The scan logs
// "ocr return" at level 1 on every call and start-up logs its steps; these
// lines would be interleaved with the benchmark's table.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace benchfx {

class Silence {
 public:
  Silence() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  ~Silence() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }
  Silence(const Silence&) = delete;
  Silence& operator=(const Silence&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace benchfx

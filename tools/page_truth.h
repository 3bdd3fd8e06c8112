// Rendered pages with their truth (tools/render_pages.py writes <name>.png
// and <name>.txt of key:value lines) and the comparison of a scan's result
// record with that truth; shared by the measuring and the soak tools.
#pragma once
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "result.h"

struct TruthPage {
  std::string name;
  std::string png;
  std::map<std::string, std::string> truth;
  std::string get(const std::string& key) const;
  // Whether the page holds an MRZ that a scan may read (passport, visa_a,
  // visa_b, permit, visa_chn); pages of other kinds ("odd_lengths") must never be read.
  bool readable() const;
};

// The pages of `dir` that have a truth file, sorted by name; with `readableOnly`
// only those whose MRZ may be read. At most `limit` pages (0: all).
std::vector<TruthPage> loadTruthPages(const std::string& dir, bool readableOnly, int limit);

// Line n (0 or 1) of an MRZ text laid out as in the result records (line 2
// starts at index 44), at most `width` characters, trailing blanks dropped.
std::string mrzLine(const char* mrz, std::size_t size, int n, std::size_t width);

// Levenshtein distance between two texts.
int editDistance(const std::string& a, const std::string& b);

// Whether a result record holds the page's fields as its truth file states them.
bool fieldsMatch(const TruthPage& p, const OCR_RESULT& r);

// Whether a successful scan read the page exactly: both MRZ lines and every field.
bool readsPage(const TruthPage& p, const OCR_RESULT& r);

// Sends standard output (where the library prints its lines) to /dev/null and
// returns a stream on the original one for the tool's own records; nullptr
// (and standard output untouched) when that cannot be done.
FILE* quietLibraryOutput();

/*
 * Turns a directory of truth files into sorted page records and compares scan results with them.
 * Each record keeps its truth as text by key, and the comparisons look it up on demand, so a
 * mistyped or absent key shows up as an empty expected value, not as an error. The exact-read
 * check builds on the line extraction and the field comparison. Separately, standard output can be
 * silenced while a stream to its former target is kept.
 */
#include "page_truth.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

std::string TruthPage::get(const std::string& key) const {
  auto it = truth.find(key);
  return it == truth.end() ? std::string() : it->second;
}

bool TruthPage::readable() const {
  const std::string kind = get("kind");
  return kind == "passport" || kind == "visa_a" || kind == "visa_b" || kind == "permit" || kind == "visa_chn";
}

std::vector<TruthPage> loadTruthPages(const std::string& dir, bool readableOnly, int limit) {
  std::vector<TruthPage> pages;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return pages;
  while (dirent* e = ::readdir(d)) {
    const std::string f = e->d_name;
    // At least five characters, so a bare ".txt" with no page name is skipped.
    if (f.size() < 5 || f.compare(f.size() - 4, 4, ".txt") != 0) continue;
    TruthPage p;
    p.name = f.substr(0, f.size() - 4);
    p.png = dir + "/" + p.name + ".png";
    std::ifstream in(dir + "/" + f);
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t colon = line.find(':');
      // Only the first colon splits, so a value may itself contain colons; a repeated key keeps
      // its last value.
      if (colon != std::string::npos) p.truth[line.substr(0, colon)] = line.substr(colon + 1);
    }
    if (!readableOnly || p.readable()) pages.push_back(p);
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting before the cut makes a limit pick the same pages on each
  // run.
  std::sort(pages.begin(), pages.end(), [](const TruthPage& a, const TruthPage& b) { return a.name < b.name; });
  if (limit > 0 && static_cast<int>(pages.size()) > limit) pages.resize(limit);
  return pages;
}

std::string mrzLine(const char* mrz, std::size_t size, int n, std::size_t width) {
  const std::size_t from = n == 0 ? 0 : 44;
  std::string s;
  for (std::size_t i = from; i < from + width && i < size && mrz[i] != '\0'; ++i) s.push_back(mrz[i]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int editDistance(const std::string& a, const std::string& b) {
  std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
    std::swap(prev, cur);
  }
  // The swap leaves the last finished row in prev; with an empty a this is still the initial row,
  // giving b's length.
  return prev[b.size()];
}

namespace {

// The result's sex for the MRZ's: an unspecified sex ('<' or 'X') leaves it
// empty.
std::string expectedSex(const std::string& mrzSex) {
  if (mrzSex == "M") return "男";
  if (mrzSex == "F") return "女";
  return std::string();
}

}  // namespace

bool fieldsMatch(const TruthPage& p, const OCR_RESULT& r) {
  const std::string kind = p.get("kind");
  const std::string issuer = p.get("issue_country");
  std::string id = p.get("id");
  std::string addId = p.get("add_id");
  // A short visa issued by China carries its number in add_id.
  if (kind == "visa_b" && issuer == "CHN") {
    // The id must then be empty in the result, and add_id must equal the first nine characters of
    // the truth's id.
    addId = id.substr(0, 9);
    id.clear();
  }
  return std::to_string(r.cert_type) == p.get("cert_type") && r.status == 0 && id == r.id &&
         p.get("name_en") == r.name_en && p.get("nationality") == r.nationality && p.get("birthday") == r.birthday &&
         expectedSex(p.get("sex")) == r.sex && p.get("valid_to") == r.valid_to &&
         issuer == r.issue_country && addId == r.add_id && p.get("category") == r.category;
}

bool readsPage(const TruthPage& p, const OCR_RESULT& r) {
  return p.readable() && mrzLine(r.mrz, sizeof(r.mrz), 0, 44) == p.get("mrz1") &&
         mrzLine(r.mrz, sizeof(r.mrz), 1, 44) == p.get("mrz2") && fieldsMatch(p, r);
}

FILE* quietLibraryOutput() {
  // Duplicated before freopen, which closes the stream's old descriptor; the copy keeps the
  // original target open.
  const int fd = ::dup(STDOUT_FILENO);
  FILE* out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (out == nullptr) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::fclose(out);
    return nullptr;
  }
  return out;
}

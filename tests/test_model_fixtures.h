// Models directories made of fixture models: vyrocr_init takes a model only
// under the name its header's identifier gives, so a fixture copied in as
// another model gets that model's identifier written into its copy.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "model_file.h"

// Writes the identifier of file `name` (its name without ".p") into the
// header of the model file at `path`. The identifier lies outside the
// enciphered body, so the model still loads as before.
inline bool stamp_model_identifier(const std::string& path, const std::string& name) {
  const std::string id = name.size() > 2 && name.compare(name.size() - 2, 2, ".p") == 0 ? name.substr(0, name.size() - 2) : name;
  char field[sizeof(_s_model_head::id)] = {};
  if (id.size() > sizeof(field)) return false;
  std::memcpy(field, id.data(), id.size());
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) return false;
  const bool ok = std::fseek(f, offsetof(_s_model_head, id), SEEK_SET) == 0 &&
                  std::fwrite(field, 1, sizeof(field), f) == sizeof(field);
  return std::fclose(f) == 0 && ok;
}

// The fixture recogniser (tests/data/crnn) whose classes fit the fixture
// dictionary of a recogniser model file: 45 classes for the English files
// (43 lines, blank and space), 38 for the MRZ file (37 lines and blank) and
// 10 for the Chinese file (8 lines, blank and space).
inline const char* recogniser_fixture(const std::string& model) {
  if (model == "ocrv3_mrz.p") return "crnn38.p";
  if (model == "ocrv4_cn.p" || model == "ocrv3_gbk.p") return "crnn10.p";
  return "crnn45.p";
}

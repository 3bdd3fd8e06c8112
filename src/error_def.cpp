/*
 * Looks up fixed texts for failure codes in a table offset by 7; showError checks the range itself
 * first, so the nullptr errorText gives for unknown codes never reaches %s.
 */
#include "error_def.h"

#include "vyr_log.h"

namespace {
// Indexed by code + 7.
const char* const kErrorTexts[6] = {"image size error", "rotation error", "NO_SAFE_RECT",
                                    "mrz length invalid", "mrz one", "mrz none"};
const char* const kBusyText = "busy: another scan-interface call is running";
}  // namespace

const char* errorText(int code) {
  if (code == VYR_ERR_BUSY) return kBusyText;
  if (code < -7 || code > -2) return nullptr;
  return kErrorTexts[code + 7];
}

void showError(int code) {
  if (code < -7 || code > -2) return;
  vyr_log(0, "%s", errorText(code));
}

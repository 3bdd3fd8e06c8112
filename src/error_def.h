// Texts of the failure codes that have one: the MRZ-location codes and the
// scan interface's busy code.
#pragma once

// A scan-interface call (scan, start-up, shut-down, reset, scan type) made
// while another one is still running. The library keeps one document's
// working state in process-wide globals, so calls never overlap.
constexpr int VYR_ERR_BUSY = -1004;

// Logs the text of a code from -7 to -2 at level 0; any other code logs nothing.
void showError(int code);

// The text of a code from -7 to -2 or of VYR_ERR_BUSY, or nullptr.
const char* errorText(int code);

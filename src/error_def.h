// Failure codes of the scan interface beyond those of the stages: busy, and
// the start-up codes of the model files; the texts of the MRZ-location
// codes and of the busy code.
#pragma once

// A scan-interface call (scan, start-up, shut-down, reset, scan type) made
// while another one is still running. The library keeps one document's
// working state in process-wide globals, so calls never overlap.
constexpr int VYR_ERR_BUSY = -1004;

// Start-up: a model file or recogniser dictionary that cannot be used:
// missing, unreadable, empty, truncated, no valid container, a body that
// does not decipher to a network the engine takes, a network that does not
// run or does not answer as its loader reads it, a dictionary that does not
// fit its network.
constexpr int VYR_ERR_MODEL_LOAD = -1002;

// Start-up: a model file whose container identifier names another model (a
// file copied over another, such as "fd4_2" found in "card.p").
constexpr int VYR_ERR_OTHER_MODEL = -1005;

// Logs the text of a code from -7 to -2 at level 0; any other code logs nothing.
void showError(int code);

// The text of a code from -7 to -2 or of VYR_ERR_BUSY, or nullptr.
const char* errorText(int code);

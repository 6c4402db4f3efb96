// Shared by the fuzz targets: each run's input becomes a file in a folder
// of this process's own, which the spill file also uses (TIFF_TEMP), and
// the folder must be as empty after a run as it was before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzenv {

// Creates the work folder, points TIFF_TEMP and TMP at it and sends
// standard output to the null device. Call once from LLVMFuzzerInitialize.
void init();

// The work folder, ending in '/'.
const std::string& folder();

// Writes `size` bytes to folder()/name and returns the full path.
std::string put(const char* name, const uint8_t* data, size_t size);

// Removes folder()/name.
void drop(const char* name);

// Aborts (a finding for the fuzzer) when the folder holds anything but the
// names listed (null-terminated list).
void expect_only(const char* const* keep);

}  // namespace fuzzenv

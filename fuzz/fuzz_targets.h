#pragma once

// The entry points of the fuzz targets. Each target file defines one and,
// unless built for the corpus replay test, LLVMFuzzerTestOneInput calling it.

#include <cstddef>
#include <cstdint>

int FuzzStateDatagram(const uint8_t* data, size_t size);
int FuzzWebReply(const uint8_t* data, size_t size);
int FuzzTransferReply(const uint8_t* data, size_t size);
int FuzzSmtpReply(const uint8_t* data, size_t size);
int FuzzAddressFile(const uint8_t* data, size_t size);
int FuzzFirmwareName(const uint8_t* data, size_t size);
int FuzzIpText(const uint8_t* data, size_t size);
int FuzzDeviceText(const uint8_t* data, size_t size);
int FuzzChecksumList(const uint8_t* data, size_t size);

// libFuzzer's entry point over a target's own, left out of the replay test.
#ifdef QMT_FUZZ_REPLAY
#define QMT_FUZZ_ENTRY_POINT(function)
#else
#define QMT_FUZZ_ENTRY_POINT(function)                                      \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    return function(data, size);                                            \
  }
#endif

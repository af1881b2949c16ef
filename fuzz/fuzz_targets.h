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

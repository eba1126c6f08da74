// QELTools: the CRC-32 that checks install package data, and writing files that a program carries
// inside itself as compressed (zlib) byte arrays.
#pragma once
#include <cstdint>
#include <string>

namespace qel {

// The standard CRC-32 (ISO-HDLC, IEEE 802.3, zlib) of one whole buffer; 0 for a null buffer, a
// length of 0 and a length that is negative read as a signed 32-bit number.
uint32_t CRC32(const void* buffer, uint32_t length);

// Inflates the zlib stream data[0..lastIndex] into the file `fileName` (Windows or host path).
// With `overwrite` false an existing file is left alone and nothing is inflated. Every failure
// (damaged stream, no memory, the file cannot be created or written) raises platform::Exception
// with text 14050; a file already created stays as far as it was written.
void SaveCompFile(const uint8_t* data, int lastIndex, const std::string& fileName, bool overwrite);

}  // namespace qel

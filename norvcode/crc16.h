// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final
// XOR), the check that XModem puts after every 128-byte block.
#pragma once

#include <cstdint>

// CRC of `length` bytes at `data`; 0 when `length` is 0 or less.
uint16_t crc16_ccitt(const uint8_t* data, int length);

// Continues `crc` over `length` more bytes, so a CRC can be built piecewise;
// `crc` comes back unchanged when `length` is 0 or less.
uint16_t crc16_ccitt_update(const uint8_t* data, int length, uint16_t crc);

// SPDX-License-Identifier: MIT
// sha256: the SHA-256 digest (FIPS 180-4) of a byte stream, computed in the
// test process itself, so that the pinned digests need no outside program.
//
// ABOUT
//   A Sha256 record takes the stream in pieces of any size; sha256_final
//   pads it and gives the 32-byte digest. The arithmetic is on 32-bit
//   unsigned integers and the message is read byte by byte, so the digest is
//   the same on every host, whatever its byte order or word size.
//
// USAGE
//   Sha256 h;
//   sha256_init(&h);
//   sha256_update(&h, bytes, count);   // as often as needed
//   char hex[65];
//   sha256_hex_digits(&h, hex);        // 64 lower-case digits; ends the stream
//   (sha256_hex.h gives them as a std::string)
//
// RULES
//   - Freestanding: the on-device test runner of the firmware uses it too.
//   - After sha256_final or sha256_hex the record holds no stream; call
//     sha256_init before using it again.
//   - A record is a plain value: copy it to digest a common prefix twice.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct Sha256 {
  uint32_t state[8];
  uint64_t length;       // bytes taken so far
  uint8_t block[64];     // the incomplete block
  uint32_t block_used;   // bytes of `block` in use, 0..63
};

void sha256_init(Sha256* h);

// Appends `count` bytes; `data` may be null when `count` is 0.
void sha256_update(Sha256* h, const void* data, size_t count);

// Writes the digest of everything taken since sha256_init to `digest`.
void sha256_final(Sha256* h, uint8_t digest[32]);

// sha256_final as 64 lower-case hexadecimal digits and a terminating zero.
void sha256_hex_digits(Sha256* h, char hex[65]);

// Appends a 32-bit value as four bytes, low byte first (how the pinned
// streams turn float bits into bytes on every host).
void sha256_update_u32_le(Sha256* h, uint32_t value);

// SPDX-License-Identifier: MIT
#include "sha256.h"

#include "engine_builtins.h"

namespace {

// Takes a byte stream into a caller's record and turns it into a SHA-256 digest. Bytes gather in a
// 64-byte block, each full block is folded into the eight state words, and finishing sends the
// padding through the same update path before the words are written out. The hexadecimal and
// 32-bit helpers are thin layers over that path. A record must be initialised first, because
// updating relies on the fill count being below 64.
constexpr uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

// n must be 1..31, since 0 would shift by 32, which is undefined; the callers here pass 2 to 25.
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(uint32_t state[8], const uint8_t block[64]) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Each byte is widened before the shift, so a byte of 0x80 or more never reaches the sign bit
    // of an int.
    w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<uint32_t>(block[4 * i + 2]) << 8 | static_cast<uint32_t>(block[4 * i + 3]);
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + ROUND_CONSTANTS[i] + w[i];
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The order matters: each variable takes its neighbour's old value before that neighbour is
    // overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding to the old state, not replacing it, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

void sha256_init(Sha256* h) {
  static constexpr uint32_t INITIAL[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                          0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  es_memcpy(h->state, INITIAL, sizeof INITIAL);
  h->length = 0;
  h->block_used = 0;
}

void sha256_update(Sha256* h, const void* data, size_t count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  h->length += count;
  while (count > 0) {
    // With 60 bytes held and 10 arriving, the first pass takes 4 and compresses, the second takes
    // 6.
    size_t take = 64 - h->block_used;
    if (take > count) take = count;
    es_memcpy(h->block + h->block_used, bytes, take);
    h->block_used += static_cast<uint32_t>(take);
    bytes += take;
    count -= take;
    // Emptying a full block at once keeps `take` above zero, so the loop ends.
    if (h->block_used == 64) {
      compress(h->state, h->block);
      h->block_used = 0;
    }
  }
}

void sha256_final(Sha256* h, uint8_t digest[32]) {
  // Saved before padding, because the updates below add to length too.
  const uint64_t bits = h->length * 8u;
  // One 0x80 byte, zeros up to 56 bytes into a block, then the length in
  // bits as a big-endian 64-bit number.
  const uint8_t marker = 0x80;
  sha256_update(h, &marker, 1);
  // After 55 message bytes the marker reaches 56 and no zeros follow; after 56 it takes 63 zeros,
  // running into another block.
  const uint8_t zero = 0;
  while (h->block_used != 56) sha256_update(h, &zero, 1);
  uint8_t tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // These bytes fill 56..63, which triggers the last compress before the state is read.
  sha256_update(h, tail, 8);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(h->state[i] >> (24 - 8 * j));
  }
}

void sha256_hex_digits(Sha256* h, char hex[65]) {
  uint8_t digest[32];
  sha256_final(h, digest);
  static constexpr char DIGITS[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    hex[2 * i] = DIGITS[digest[i] >> 4];
    hex[2 * i + 1] = DIGITS[digest[i] & 15];
  }
  hex[64] = '\0';
}

void sha256_update_u32_le(Sha256* h, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  sha256_update(h, bytes, 4);
}

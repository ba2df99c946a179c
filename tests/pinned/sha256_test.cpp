// SPDX-License-Identifier: MIT
// The in-process SHA-256 against the standard's test vectors and against
// messages whose padding falls on each side of a block boundary.
#include "sha256_hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string digest_of(const std::string& message) {
  Sha256 h;
  sha256_init(&h);
  sha256_update(&h, message.data(), message.size());
  return sha256_hex(&h);
}

struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

TEST(Sha256, GivesTheStandardDigests) {
  const Vector vectors[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"one million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // 55 bytes leave room for the marker and the length in one block, 56
      // do not; 63, 64 and 65 straddle a full block, 119 and 120 the second.
      {"55 a", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 a", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"63 a", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {"64 a", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"65 a", std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {"119 a", std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {"120 a", std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
  };
  for (const Vector& v : vectors) EXPECT_EQ(digest_of(v.message), v.digest) << v.name;
}

// The block buffer must give the same digest however the stream is cut.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string message;
  for (int i = 0; i < 300; ++i) message += static_cast<char>(i * 37 + 11);
  const std::string whole = digest_of(message);
  for (size_t first = 0; first <= message.size(); ++first) {
    for (size_t second : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}}) {
      if (first + second > message.size()) continue;
      Sha256 h;
      sha256_init(&h);
      sha256_update(&h, message.data(), first);
      sha256_update(&h, message.data() + first, second);
      sha256_update(&h, message.data() + first + second, message.size() - first - second);
      ASSERT_EQ(sha256_hex(&h), whole) << "cut at " << first << " and " << first + second;
    }
  }
}

TEST(Sha256, WordsGoInLowByteFirst) {
  Sha256 h;
  sha256_init(&h);
  sha256_update_u32_le(&h, 0x00636261u);
  EXPECT_EQ(sha256_hex(&h), digest_of(std::string("abc\0", 4)));
}

}  // namespace

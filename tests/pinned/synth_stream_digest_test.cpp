// SPDX-License-Identifier: MIT
// The pinned synthesiser streams (pinned_streams.h), each against its
// digest. The failure prints the new digest.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "pinned_streams.h"
#include "sha256_hex.h"

// Found by GoogleTest next to the type (the global namespace).
static void PrintTo(const PinnedStream& stream, std::ostream* out) { *out << stream.name; }

namespace {

class SynthStreamDigest : public testing::TestWithParam<PinnedStream> {};

TEST_P(SynthStreamDigest, MatchesThePinnedDigest) {
  Sha256 digest;
  sha256_init(&digest);
  GetParam().session(&digest);
  EXPECT_EQ(sha256_hex(&digest), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(Pinned, SynthStreamDigest, testing::ValuesIn(PINNED_STREAMS),
                         [](const testing::TestParamInfo<PinnedStream>& param) { return param.param.name; });

}  // namespace

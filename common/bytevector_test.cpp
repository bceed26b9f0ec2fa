#include "common/bytevector.h"

#include <gtest/gtest.h>

#include "common/markedtext.h"

// The block form of the white-space test marks exactly the bytes that the
// byte form does, for all 256 of them.
TEST(ByteVector, WhiteLanesAgreeWithIsWhite) {
  for (unsigned base = 0; base < 256; base += 16) {
    block16 v;
    for (unsigned k = 0; k < 16; ++k) v[k] = static_cast<unsigned char>(base + k);
    const block16 mask = whitelanes(v);
    for (unsigned k = 0; k < 16; ++k)
      EXPECT_EQ(mask[k] != 0, iswhite(static_cast<unsigned char>(base + k))) << base + k;
  }
}

#include "quorvane/core/base/digest.hpp"

#include <gtest/gtest.h>

namespace digest = quorvane::digest;

TEST(Sha256, KnownVectorsWholeAndInPieces) {
    digest::Sha256 empty;
    EXPECT_EQ(digest::to_hex(empty.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    digest::Sha256 pieces;
    pieces.update("a");
    pieces.update("");
    pieces.update("bc");
    EXPECT_EQ(digest::to_hex(pieces.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

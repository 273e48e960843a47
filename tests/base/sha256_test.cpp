#include "base/sha256.h"

#include <gtest/gtest.h>

namespace vimo {
namespace {

TEST(Sha256, KnownDigestsInPiecesOrWhole) {
  struct Case {
    std::string input;
    std::string hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    auto h = Sha256::New();
    for (size_t i = 0; i < c.input.size(); i += 4096) h->update(c.input.data() + i, std::min<size_t>(4096, c.input.size() - i));
    EXPECT_EQ(ToHex(h->finish()), c.hex) << c.input.size();
  }
}

}  // namespace
}  // namespace vimo

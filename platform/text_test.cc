#include "platform/text.h"

#include <gtest/gtest.h>

TEST(OneLineTest, ControlBytesBecomeBlanksAndTheRestStays) {
  const struct {
    std::string in, out;
  } rows[] = {
      {"plain", "plain"},
      {"a\nb\r\tc", "a b  c"},
      {std::string("nul\0x", 5), "nul x"},
      {"\x7f\xe9", "\x7f\xe9"},
  };
  for (const auto& r : rows) EXPECT_EQ(OneLine(r.in), r.out) << r.in;
}

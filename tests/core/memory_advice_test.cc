#include "core/memory_advice.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quelt {
namespace {

std::vector<std::pair<void*, std::size_t>> advised;

void record_advice(void* data, std::size_t bytes) { advised.emplace_back(data, bytes); }

class MemoryAdvice : public ::testing::Test {
 protected:
  void SetUp() override { advised.clear(); }
  void TearDown() override { install_large_page_advice(nullptr); }
};

TEST_F(MemoryAdvice, OnlyLargeReservedRoomReachesTheInstalledAdvice) {
  std::vector<double> before;
  reserve_offered(before, std::size_t{1} << 20);
  EXPECT_TRUE(advised.empty()) << "nothing is advised before a host installs its advice";

  install_large_page_advice(&record_advice);
  std::vector<double> small;
  reserve_offered(small, 1000);
  EXPECT_TRUE(advised.empty()) << "a small block is not worth advice";

  std::vector<double> large;
  reserve_offered(large, std::size_t{1} << 20);
  ASSERT_EQ(advised.size(), 1u);
  EXPECT_EQ(advised[0].first, large.data());
  EXPECT_EQ(advised[0].second, large.capacity() * sizeof(double));

  // Room already there is not reserved or offered again.
  reserve_offered(large, 10);
  std::string bytes;
  reserve_offered(bytes, std::size_t{8} << 20);
  ASSERT_EQ(advised.size(), 2u);
  EXPECT_EQ(advised[1].first, bytes.data());
  EXPECT_GE(advised[1].second, std::size_t{8} << 20);

  install_large_page_advice(nullptr);
  std::vector<double> after;
  reserve_offered(after, std::size_t{1} << 20);
  EXPECT_EQ(advised.size(), 2u);
}

}  // namespace
}  // namespace quelt

#include "core/memory_advice.h"

#include <atomic>

namespace quelt {

namespace {

// Blocks under this size take few faults; advice would not pay for itself.
constexpr std::size_t kSmallestOffered = std::size_t{4} << 20;

std::atomic<LargePageAdvice> installed_advice{nullptr};

}  // namespace

void install_large_page_advice(LargePageAdvice advice) {
  installed_advice.store(advice, std::memory_order_relaxed);
}

void offer_large_block(void* data, std::size_t bytes) {
  if (data == nullptr || bytes < kSmallestOffered) return;
  const LargePageAdvice advice = installed_advice.load(std::memory_order_relaxed);
  if (advice != nullptr) advice(data, bytes);
}

}  // namespace quelt

// Test helper: `n` items of the ingestion's shape, R0/B0 … as reference and
// barcode, for the tests that post them and look at the wire.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "product/product.h"

namespace telvora::testing {

inline std::vector<product::Item> SampleItems(int n) {
  static const auto kAt = std::make_shared<const std::string>("2025-03-01T09:30:00Z");
  std::vector<product::Item> items;
  for (int i = 0; i < n; ++i) items.emplace_back("R" + std::to_string(i), "B" + std::to_string(i), "N", 1.5, i, kAt);
  return items;
}

}  // namespace telvora::testing

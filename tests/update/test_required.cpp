// The CI rule of the C++ tests follows the table the Python tests read too.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "support/required.hpp"

namespace vantaglide::test {
namespace {

TEST(RequiredUnderCi, EveryValueOfTheSharedTableMeansTheSame) {
  std::ifstream in(VG_SOURCE_DIR "/tests/support/ci_values.json");
  ASSERT_TRUE(in) << "ci_values.json not found";
  const auto table = nlohmann::json::parse(in);
  ASSERT_GE(table.at("cases").size(), 10u);
  for (const auto& c : table.at("cases")) {
    const bool unset = c.at("value").is_null();
    const std::string value = unset ? "" : c.at("value").get<std::string>();
    EXPECT_EQ(under_ci(unset ? nullptr : value.c_str()), c.at("ci").get<bool>())
        << "CI=" << (unset ? "(unset)" : "\"" + value + "\"");
  }
}

}  // namespace
}  // namespace vantaglide::test

// RFC 3339 date-times as `pub_date` carries them.
#include "update/core/rfc3339.hpp"

#include <gtest/gtest.h>

namespace vantaglide::update {
namespace {

// Parsing accepts several spellings and printing settles on one: a small `t` or a space becomes
// `T`, `z` and `+00:00` become `Z`, and at most nine digits of the fraction are kept. Any other
// offset is printed as given, not converted to UTC.
TEST(Rfc3339, AcceptsTheForms) {
  struct Case {
    std::string text;
    std::string canonical;
    // Whole seconds in UTC, without the fraction. The offset is subtracted: +02:00 gives
    // 1592853957 - 7200 = 1592846757, and -05:30 adds 19800. The leap second 23:59:60 counts as
    // the last nanosecond of second 59, hence 1483228799.
    std::int64_t unix_seconds;
  } cases[] = {
      {"2020-06-22T19:25:57Z", "2020-06-22T19:25:57Z", 1592853957},
      {"2020-06-22t19:25:57z", "2020-06-22T19:25:57Z", 1592853957},
      {"2020-06-22 19:25:57Z", "2020-06-22T19:25:57Z", 1592853957},
      {"2020-06-22T19:25:57.5Z", "2020-06-22T19:25:57.5Z", 1592853957},
      {"2020-06-22T19:25:57.123456789123+02:00", "2020-06-22T19:25:57.123456789+02:00", 1592846757},
      {"2020-06-22T19:25:57-05:30", "2020-06-22T19:25:57-05:30", 1592853957 + 19800},
      {"2020-06-22T19:25:57+00:00", "2020-06-22T19:25:57Z", 1592853957},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", 1709164800},
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", 0},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999999999Z", 1483228799},
  };
  for (const auto& c : cases) {
    auto dt = parse_rfc3339(c.text);
    ASSERT_TRUE(dt) << c.text << ": " << dt.error();
    EXPECT_EQ(dt->to_string(), c.canonical) << c.text;
    EXPECT_EQ(dt->unix_seconds(), c.unix_seconds) << c.text;
  }
}

// The text is read from left to right and the first part that does not fit names the error. A day
// is judged by its month and year, so 2021-02-29 fails where 2024-02-29 passes above. Second 60 is
// likewise refused at 19:25.
TEST(Rfc3339, NamesTheFirstBadPart) {
  const std::string literal = "a character literal was not valid";
  // Reported only after a complete date-time, so a space after `Z` lands here, while one before
  // `+02:00` is a bad offset hour.
  const std::string trailing = "unexpected trailing characters; the end of input was expected";
  auto component = [](std::string name) { return "the '" + name + "' component could not be parsed"; };
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", component("year")},
      {"20-06-22T19:25:57Z", component("year")},
      {"2020/06/22T19:25:57Z", literal},
      {"2020-13-22T19:25:57Z", component("month")},
      {"2020-00-22T19:25:57Z", component("month")},
      {"2020-6-22T19:25:57Z", component("month")},
      {"2020-06-32T19:25:57Z", component("day")},
      {"2021-02-29T19:25:57Z", component("day")},
      {"2020-04-31T19:25:57Z", component("day")},
      {"2020-06-22", component("separator")},
      {"2020-06-22X19:25:57Z", component("separator")},
      {"2020-06-22T24:00:00Z", component("hour")},
      {"2020-06-22T19-25:57Z", literal},
      {"2020-06-22T19:60:57Z", component("minute")},
      {"2020-06-22T19:25:61Z", component("second")},
      {"2020-06-22T19:25:60Z", component("second")},
      {"2020-06-22T19:25", literal},
      {"2020-06-22T19:25:57.Z", component("subsecond")},
      {"2020-06-22T19:25:57", component("offset hour")},
      {"2020-06-22T19:25:57+24:00", component("offset hour")},
      {"2020-06-22T19:25:57+02", literal},
      {"2020-06-22T19:25:57+02:60", component("offset minute")},
      {"2020-06-22T19:25:57 +02:00", component("offset hour")},
      {"2020-06-22T19:25:57Z ", trailing},
      {"2020-06-22T19:25:57+02:00x", trailing},
  };
  for (const auto& c : cases) {
    auto dt = parse_rfc3339(c.text);
    ASSERT_FALSE(dt) << c.text;
    // The error is the message itself, with no kind beside it.
    EXPECT_EQ(dt.error(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace vantaglide::update

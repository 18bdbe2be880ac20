/*
 * Parses RFC 3339 timestamps into DateTime, and turns a DateTime into Unix seconds or back into
 * text. parse_rfc3339 moves a Cursor from left to right and returns a message for the first part
 * that does not fit. Month length and leap seconds are checked only after the whole text has been
 * read, as they depend on several fields. The two DateTime methods check nothing and rely on
 * fields within range.
 */
#include "update/core/rfc3339.hpp"

#include <fmt/format.h>

#include <optional>

namespace vantaglide::update {
namespace {

using Parsed = std::expected<DateTime, std::string>;

std::unexpected<std::string> bad_component(std::string_view name) {
  return std::unexpected(fmt::format("the '{}' component could not be parsed", name));
}
std::unexpected<std::string> bad_literal() {
  return std::unexpected(std::string("a character literal was not valid"));
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int year, int month) {
  // month must be 1 to 12, as it indexes the table directly.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last, so January and February belong to
  // the year before. For 2000-03-01, era is 5 and the day within it 0, giving 5 * 146097 - 719468
  // = 11017.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: y = -1 gives era
  // -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Exactly `count` ASCII digits, as a number.
  std::optional<int> digits(std::size_t count) {
    // A failed read consumes nothing; the text moves on only once all the digits have been
    // accepted.
    if (text_.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text_[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(count);
    return value;
  }

  bool literal(char c) {
    if (text_.empty() || text_.front() != c) return false;
    text_.remove_prefix(1);
    return true;
  }

  std::optional<char> peek() const {
    if (text_.empty()) return std::nullopt;
    return text_.front();
  }
  // Needs a non-empty text, so callers peek first.
  void skip() { text_.remove_prefix(1); }
  bool done() const { return text_.empty(); }

 private:
  std::string_view text_;
};

}  // namespace

std::int64_t DateTime::unix_seconds() const {
  // The offset is subtracted to reach UTC: 1970-01-01T01:00:00+01:00 gives 3600 - 3600 = 0.
  // Nanoseconds are left out.
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second - offset_minutes * 60;
}

std::string DateTime::to_string() const {
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, hour,
                                 minute, second);
  if (nanosecond != 0) {
    // Padding to nine digits keeps the leading zeros: 5000 becomes "000005000" and then ".000005".
    // The trimming stops because a non-zero value has a non-zero digit.
    std::string fraction = fmt::format("{:09}", nanosecond);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  if (offset_minutes == 0) return text + "Z";
  // The sign is taken off before dividing, so -330 prints as "-05:30" and not with a negative
  // remainder.
  int abs = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return text + fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', abs / 60, abs % 60);
}

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
  Cursor in(text);
  DateTime dt;

  auto year = in.digits(4);
  if (!year) return bad_component("year");
  dt.year = *year;
  if (!in.literal('-')) return bad_literal();
  auto month = in.digits(2);
  if (!month || *month < 1 || *month > 12) return bad_component("month");
  dt.month = *month;
  if (!in.literal('-')) return bad_literal();
  auto day = in.digits(2);
  if (!day || *day < 1 || *day > 31) return bad_component("day");
  dt.day = *day;

  auto separator = in.peek();
  if (!separator || (*separator != 'T' && *separator != 't' && *separator != ' ')) {
    return bad_component("separator");
  }
  in.skip();

  auto hour = in.digits(2);
  if (!hour || *hour > 23) return bad_component("hour");
  dt.hour = *hour;
  if (!in.literal(':')) return bad_literal();
  auto minute = in.digits(2);
  if (!minute || *minute > 59) return bad_component("minute");
  dt.minute = *minute;
  if (!in.literal(':')) return bad_literal();
  auto second = in.digits(2);
  if (!second || *second > 60) return bad_component("second");
  dt.second = *second;

  if (in.literal('.')) {
    std::uint32_t nanos = 0;
    int count = 0;
    while (auto c = in.peek()) {
      if (*c < '0' || *c > '9') break;
      // Digits after the ninth are consumed but dropped, so the value is cut off, not rounded, and
      // cannot overflow.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(*c - '0');
      ++count;
      in.skip();
    }
    if (count == 0) return bad_component("subsecond");
    // Scales short fractions up to nanoseconds: ".25" is read as 25 and multiplied by ten seven
    // times, giving 250000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
    dt.nanosecond = nanos;
  }

  auto zone = in.peek();
  if (zone && (*zone == 'Z' || *zone == 'z')) {
    in.skip();
  } else if (zone && (*zone == '+' || *zone == '-')) {
    in.skip();
    auto offset_hour = in.digits(2);
    if (!offset_hour || *offset_hour > 23) return bad_component("offset hour");
    if (!in.literal(':')) return bad_literal();
    auto offset_minute = in.digits(2);
    if (!offset_minute || *offset_minute > 59) return bad_component("offset minute");
    int offset = *offset_hour * 60 + *offset_minute;
    dt.offset_minutes = *zone == '-' ? -offset : offset;
  } else {
    return bad_component("offset hour");
  }

  if (!in.done()) {
    return std::unexpected(std::string("unexpected trailing characters; the end of input was expected"));
  }
  // 2023-02-29 passes the earlier 1 to 31 test and is refused here.
  if (dt.day > days_in_month(dt.year, dt.month)) return bad_component("day");
  // A leap second is only real as the last second of a UTC day.
  if (dt.second == 60) {
    // The local time is moved to UTC and wrapped into one day: 00:59:60+01:00 gives 59 - 60 = -1,
    // which wraps to 1439, or 23:59.
    int utc_minutes = dt.hour * 60 + dt.minute - dt.offset_minutes;
    utc_minutes = ((utc_minutes % 1440) + 1440) % 1440;
    if (utc_minutes != 23 * 60 + 59) return bad_component("second");
    // The leap second is stored as the last nanosecond of second 59, replacing any fraction that
    // was read, so second never exceeds 59 in a result.
    dt.second = 59;
    dt.nanosecond = 999'999'999;
  }
  return dt;
}

}  // namespace vantaglide::update

/*
 * Checks how a page's POST to the ipc scheme becomes a call or an HTTP error answer. Most tests
 * start from valid_post(), a request that passes, and change one part of it, so a failure points
 * at that part. parse_ipc_post is tested for the parsed call or its error text, and
 * read_ipc_request for the variant that holds either an Invocation or a complete HttpResponse.
 * Since a page is told about one problem at a time, the order of the checks is tested too.
 */
#include "shell/bridge/ipc_request.hpp"

#include "shell/bridge/json_events.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantaglide::shell::bridge {
namespace {

// Builds a fresh request on each call, so tests may change theirs freely. Content-Type has to stay
// the first header, because BodyFormats removes it with begin(), and the spelling of the names
// matters to IpcRequestProblems, which removes headers by exact match.
SchemeRequest valid_post() {
  SchemeRequest request;
  request.method = "POST";
  request.uri = "ipc://localhost/plugin%3Awindow%7Ctitle";
  // The error id 4294967295 is the largest 32-bit unsigned value, so the passing request also
  // covers the top of the range; CallbackTooLarge sends the next number and is refused.
  request.headers = {{"Content-Type", "application/json"},
                     {"Glide-Invoke-Key", "abc"},
                     {"Origin", "glide://localhost"},
                     {"Glide-Callback", "12"},
                     {"Glide-Error", "4294967295"}};
  std::string body = R"({"a":1})";
  request.body.assign(body.begin(), body.end());
  return request;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Gives "<absent>" for a missing header, so that it can't be confused with a header that is
// present but empty.
std::string header(const HttpResponse& answer, std::string_view name) {
  auto value = find_header(answer.headers, name);
  return value ? std::string(*value) : "<absent>";
}

TEST(IpcRequest, ValidPostBecomesACall) {
  auto call = parse_ipc_post(valid_post());
  ASSERT_TRUE(call) << call.error();
  // In the path, %3A decodes to ':' and %7C to '|'.
  EXPECT_EQ(call->command, "plugin:window|title");
  EXPECT_EQ(call->invoke_key, "abc");
  EXPECT_EQ(call->url, "glide://localhost");
  EXPECT_EQ(call->callback, 12u);
  EXPECT_EQ(call->error, 4294967295u);
  EXPECT_EQ(call->transport, Transport::Scheme);
}

TEST(IpcRequest, BodyFormats) {
  // Bodies are checked as their type requires and not kept.
  auto request = valid_post();
  // An empty body passes even though the type is still application/json and an empty text isn't
  // valid JSON.
  request.body.clear();
  EXPECT_TRUE(parse_ipc_post(request));

  request.headers.erase(request.headers.begin());  // no Content-Type: raw bytes, never read
  request.body = {0, 255, 7};
  EXPECT_TRUE(parse_ipc_post(request));

  // The lower-case name, the mixed-case type and the charset parameter must all still select the
  // JSON check. The body has to be replaced as well, since the raw bytes set above aren't JSON.
  request.headers.emplace_back("content-type", "Application/JSON; charset=utf-8");
  std::string body = "[1]";
  request.body.assign(body.begin(), body.end());
  EXPECT_TRUE(parse_ipc_post(request));
  // Leaves "[1", which shows that the header added above really turned the JSON check on: as raw
  // bytes it would have passed.
  request.body.pop_back();
  EXPECT_FALSE(parse_ipc_post(request));
}

// A JSON body is read as a stream: any width or depth up to the bound, the
// parser's own message when broken, and refused unread past the bound.
TEST(IpcRequest, JsonBodiesOfAnyShapeUpToTheBound) {
  auto repeated = [](std::string_view part, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += part;
    return text;
  };
  struct Case {
    std::string name;
    std::string body;
    std::string problem;  // empty: a call
  };
  // With a bound of 16777216 the repeat count is 5592405 - 1 = 5592404, so the text has 1 + 3 *
  // 5592404 + 3 = 16777216 bytes.
  std::string at_bound = "[" + repeated("[],", kMaxCallTextBytes / 3 - 1) + "[]]";
  // Pads with spaces after the opening bracket up to the exact bound, where JSON allows them. For
  // 16777216 there is nothing to add; for a bound that leaves another remainder when divided by 3
  // this closes the gap.
  at_bound.insert(1, kMaxCallTextBytes - at_bound.size(), ' ');
  // The wide text has 3000004 bytes and the deep one 2000000, both far below the bound, so they
  // test shape and not size. A reader that recursed once per bracket would risk the stack at a
  // depth of 1000000. The text over the bound is valid JSON with one more space, so only its
  // length can refuse it.
  const std::vector<Case> cases{
      {"wide", "[" + repeated("[],", 1'000'000) + "[]]", ""},
      {"deep", repeated("[", 1'000'000) + repeated("]", 1'000'000), ""},
      {"at the bound", at_bound, ""},
      {"over the bound", at_bound + " ", "request body too large: a JSON body may hold at most 16777216 bytes"},
      {"broken", "[1,]", "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
                         "parsing value - unexpected ']'; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = valid_post();
    request.body.assign(c.body.begin(), c.body.end());
    auto call = parse_ipc_post(request);
    if (c.problem.empty()) {
      EXPECT_TRUE(call) << call.error();
    } else {
      // Asserts before error() is read, because a result that holds a call has no error to
      // compare.
      ASSERT_FALSE(call);
      EXPECT_EQ(call.error(), c.problem);
    }
  }
}

// The command is the path without its leading slash, cut before the query and the fragment. A URI
// with no path gives an empty command and not a failure. An escape that isn't two hex digits, such
// as %zz, is kept as written, while %2F becomes a slash inside the command.
TEST(IpcRequest, CommandIsThePercentDecodedPath) {
  EXPECT_EQ(command_of_uri("ipc://localhost/greet"), "greet");
  EXPECT_EQ(command_of_uri("ipc://localhost/plugin%3A__GLIDE_CHANNEL__%7Cfetch?x=1#y"),
            "plugin:__GLIDE_CHANNEL__|fetch");
  EXPECT_EQ(command_of_uri("ipc://localhost"), "");
  EXPECT_EQ(command_of_uri("ipc://localhost/a%2Fb%zz"), "a/b%zz");
  // The byte FF can't occur in UTF-8, so it is replaced by U+FFFD, which is EF BF BD. The expected
  // literal is split in two because A is a hex digit and would otherwise be read as part of the
  // \xBD escape.
  EXPECT_EQ(command_of_uri("ipc://localhost/%FF%41"), "\xEF\xBF\xBD" "A");
}

// One change to valid_post() and the answer text it must lead to. The name becomes the end of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct Problem {
  const char* name;
  std::string header;  // header to change
  std::optional<std::string> value;  // nullopt removes it
  std::string expected;
};

class IpcRequestProblems : public testing::TestWithParam<Problem> {};

TEST_P(IpcRequestProblems, AnswerWith500AndTheProblemText) {
  const Problem& problem = GetParam();
  auto request = valid_post();
  // Removes the old header first, so the changed value is the sole one of that name. The new one
  // goes to the end of the list, so these cases also need headers to be found by name and not by
  // position.
  std::erase_if(request.headers, [&](const auto& h) { return h.first == problem.header; });
  if (problem.value) request.headers.emplace_back(problem.header, *problem.value);
  // Passes true for the web view's presence, as false would give a different 500 answer and hide
  // the header problem.
  auto step = read_ipc_request(request, true);
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(step));
  const auto& answer = std::get<HttpResponse>(step);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(text_of(answer.body), problem.expected);
  EXPECT_EQ(header(answer, "Content-Type"), "text/plain");
  EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "*");
  // Glide-Response marks the outcome of a call that ran; a request refused before that must not
  // carry it.
  EXPECT_EQ(header(answer, "Glide-Response"), "<absent>");
}

// For most headers there is a case for absence, one for bytes that aren't printable ASCII and one
// for text with the wrong form, each with its own message. Numbers must be plain digits that fit
// 32 bits: "12a", "+12", "-1", an empty value and 4294967296 are all refused.
INSTANTIATE_TEST_SUITE_P(
    Requests, IpcRequestProblems,
    testing::Values(
        Problem{"BadContentType", "Content-Type", "json", "unknown content type"},
        Problem{"ContentTypeParameterWithoutValue", "Content-Type", "application/json; x", "unknown content type"},
        Problem{"OtherContentType", "Content-Type", "text/plain",
                "content type text/plain is not implemented"},
        Problem{"NoKey", "Glide-Invoke-Key", std::nullopt, "missing Glide-Invoke-Key header"},
        Problem{"KeyNotText", "Glide-Invoke-Key", "k\x01y", "Glide invoke key header value must be a string"},
        Problem{"KeyNotAscii", "Glide-Invoke-Key", "\xC3\xA9", "Glide invoke key header value must be a string"},
        Problem{"NoOrigin", "Origin", std::nullopt, "missing Origin header"},
        Problem{"OriginNotText", "Origin", "http://a\x7f", "Origin header value must be a string"},
        Problem{"OriginNull", "Origin", "null", "Origin header is not a valid URL"},
        Problem{"OriginNoScheme", "Origin", "//localhost", "Origin header is not a valid URL"},
        Problem{"NoCallback", "Glide-Callback", std::nullopt, "missing Glide-Callback header"},
        Problem{"CallbackNotText", "Glide-Callback", "\x80", "Glide callback header value must be a string"},
        Problem{"CallbackNotNumber", "Glide-Callback", "12a", "Glide callback header value must be a numeric string"},
        Problem{"CallbackSigned", "Glide-Callback", "+12", "Glide callback header value must be a numeric string"},
        Problem{"CallbackTooLarge", "Glide-Callback", "4294967296",
                "Glide callback header value must be a numeric string"},
        Problem{"CallbackEmpty", "Glide-Callback", "", "Glide callback header value must be a numeric string"},
        Problem{"NoError", "Glide-Error", std::nullopt, "missing Glide-Error header"},
        Problem{"ErrorNotText", "Glide-Error", "\t\x02", "Glide error header value must be a string"},
        Problem{"ErrorNotNumber", "Glide-Error", "-1", "Glide error header value must be a numeric string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IpcRequest, ProblemsAreFoundInOrder) {
  // Every header missing: the content type is checked first, then the key.
  SchemeRequest request{"ipc://localhost/x", "POST", {}, {}};
  auto step = read_ipc_request(request, true);
  // The missing content type isn't a problem in itself, as the body then counts as raw bytes, so
  // the key is the first thing found wrong.
  EXPECT_EQ(text_of(std::get<HttpResponse>(step).body), "missing Glide-Invoke-Key header");
  // The key is still missing here, so the new answer proves that the content type is looked at
  // before it.
  request.headers = {{"Content-Type", "bogus"}};
  step = read_ipc_request(request, true);
  EXPECT_EQ(text_of(std::get<HttpResponse>(step).body), "unknown content type");
}

TEST(IpcRequest, InvalidJsonGivesTheParserMessage) {
  auto request = valid_post();
  std::string body = "{\"a\":";
  request.body.assign(body.begin(), body.end());
  auto step = read_ipc_request(request, true);
  const auto& answer = std::get<HttpResponse>(step);
  EXPECT_EQ(answer.status, 500);
  EXPECT_NE(text_of(answer.body).find("parse error"), std::string::npos) << text_of(answer.body);
}

TEST(IpcRequest, MethodsAndWebViewState) {
  auto request = valid_post();
  request.method = "OPTIONS";
  // A preflight is answered with 200 even when the web view is gone, and without looking at the
  // invoke headers.
  auto preflight = std::get<HttpResponse>(read_ipc_request(request, false));
  EXPECT_EQ(preflight.status, 200);
  EXPECT_TRUE(preflight.body.empty());
  EXPECT_EQ(header(preflight, "Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(header(preflight, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(preflight, "Access-Control-Expose-Headers"), "Glide-Response");

  // The lower-case "post" is refused too: methods are compared with their case.
  for (const char* method : {"GET", "PUT", "DELETE", "HEAD", "post"}) {
    request.method = method;
    auto answer = std::get<HttpResponse>(read_ipc_request(request, true));
    EXPECT_EQ(answer.status, 405) << method;
    EXPECT_EQ(text_of(answer.body), "only POST and OPTIONS are allowed");
    EXPECT_EQ(header(answer, "Content-Type"), "text/plain");
  }

  request.method = "POST";
  // The same request gives a call once the flag is true, so the flag alone causes this answer.
  auto gone = std::get<HttpResponse>(read_ipc_request(request, false));
  EXPECT_EQ(gone.status, 500);
  EXPECT_EQ(text_of(gone.body), "failed to acquire webview reference");
  EXPECT_TRUE(std::holds_alternative<Invocation>(read_ipc_request(request, true)));
}

}  // namespace
}  // namespace vantaglide::shell::bridge

// What reading a page's call costs in memory: the heap a read takes grows
// with the text's size, whatever its shape; and when memory runs out the
// page is answered and the process goes on, through the same functions the
// program calls.
#include "config/app_config.hpp"
#include "shell/bridge/answer.hpp"
#include "shell/bridge/fallback_call.hpp"
#include "shell/bridge/fallback_message.hpp"
#include "shell/bridge/ipc_request.hpp"
#include "shell/bridge/json_events.hpp"

#include <gtest/gtest.h>

#include "support/address_sanitizer.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

// The heap this process holds through operator new, and its peak.
namespace {
std::atomic<std::size_t> heap_now{0};
std::atomic<std::size_t> heap_peak{0};

void* counted(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) throw std::bad_alloc();
  std::size_t now = heap_now += malloc_usable_size(block);
  std::size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void uncounted(void* block) {
  if (!block) return;
  heap_now -= malloc_usable_size(block);
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* block) noexcept { uncounted(block); }
void operator delete[](void* block) noexcept { uncounted(block); }
void operator delete(void* block, std::size_t) noexcept { uncounted(block); }
void operator delete[](void* block, std::size_t) noexcept { uncounted(block); }

namespace vantaglide::shell::bridge {
namespace {

constexpr const char* kKey = "0123456789abcdefghij";

std::string repeated(std::string_view part, std::size_t count) {
  std::string text;
  text.reserve(part.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += part;
  return text;
}

// A call as the page's transport writes it, the key last.
std::string message(std::string_view payload, std::string_view key, std::string_view options = "{}") {
  return std::string(R"({"cmd":"greet","callback":1,"error":2,"options":)") + std::string(options) +
         R"(,"payload":)" + std::string(payload) + R"(,"__GLIDE_INVOKE_KEY__":")" + std::string(key) + R"("})";
}

struct Shape {
  std::string name;
  std::string text;
};

// Each shape near 8 MiB: what a read takes on top of the text itself. The
// parser holds the text of the token it reads (a string, or a run of
// brackets and spaces) twice, each in a buffer that grows by doubling: at
// worst some five times the text while a buffer moves, whatever the shape.
// A document of the wide array took 24 times the text.
TEST(MessageMemory, AReadTakesAFewTimesTheTextWhateverItsShape) {
  constexpr std::size_t n = 2'800'000;
  const std::vector<Shape> shapes{
      {"wide array of empty arrays, wrong key", message("[" + repeated("[],", n) + "[]]", "not-the-key")},
      {"wide array of empty arrays", message("[" + repeated("[],", n) + "[]]", kKey)},
      {"wide object", message("{" + repeated(R"("":{},)", n * 3 / 6) + R"("":{}})", kKey)},
      {"deep arrays", message(repeated("[", n * 3 / 2) + repeated("]", n * 3 / 2), kKey)},
      {"one long string", message("\"" + std::string(n * 3, 'x') + "\"", kKey)},
      {"many headers", message("0", kKey, R"({"headers":{)" + repeated(R"("a":"",)", n * 3 / 7) + R"("b":""}})")},
      {"many bad headers", message("0", "not-the-key", R"({"headers":{)" + repeated(R"("":0,)", n * 3 / 5) + R"("":0}})")},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    ASSERT_LE(shape.text.size(), kMaxCallTextBytes);
    const std::size_t before = heap_now.load();
    heap_peak = before;
    auto read = parse_fallback_message(shape.text, kKey, "glide://localhost");
    const std::size_t rise = heap_peak.load() - before;
    ASSERT_TRUE(read || read.error().starts_with("invalid type for header")) << read.error();
    std::printf("%-40s %5.2f times the text\n", shape.name.c_str(), double(rise) / shape.text.size());
    EXPECT_LE(rise, 6 * shape.text.size()) << rise << " bytes for a text of " << shape.text.size();
  }
}

// The outcome of each step, as one line, from a child process whose address
// space ends `headroom` bytes above what it holds once its inputs are built.
std::vector<std::string> run_under_address_space_limit(std::size_t headroom) {
  int lines[2];
  if (pipe(lines) != 0) return {"<no pipe>"};
  pid_t child = fork();
  if (child == 0) {
    close(lines[0]);
    auto say = [&](std::string line) {
      line = line.substr(0, 200) + "\n";
      (void)!write(lines[1], line.data(), line.size());
    };
    auto context = config::build_context();
    auto bridge = build_page_bridge(kKey, compose_transport_script(kKey), *context);
    // A 22 MiB wide array with a wrong key; a long string inside the bound.
    const std::string wide = message("[" + repeated("[],", (std::size_t{22} << 20) / 3) + "[]]", "not-the-key");
    const std::string long_text = message("\"" + std::string(12 << 20, 'x') + "\"", kKey);
    const std::string normal = message("{}", kKey);
    SchemeRequest request;
    request.method = "POST";
    request.uri = "ipc://localhost/greet";
    request.headers = {{"Content-Type", "application/json"}, {"Glide-Invoke-Key", kKey},
                       {"Origin", "glide://localhost"}, {"Glide-Callback", "1"}, {"Glide-Error", "2"}};
    request.body.assign(long_text.begin(), long_text.end());
    std::vector<std::string> scripts;
    scripts.reserve(16);
    auto post = [&](const std::string& text) {
      scripts.clear();
      auto outcome = answer_fallback_message(*bridge, text, "glide://localhost", "main",
                                             [&](std::string script) { scripts.push_back(std::move(script)); });
      say(outcome == CallOutcome::DroppedWrongKey ? "dropped" : scripts.empty() ? "<nothing>" : scripts.front());
    };

    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = pages * sysconf(_SC_PAGESIZE) + headroom;
    if (setrlimit(RLIMIT_AS, &limit) != 0) say("<no limit>");

    post(wide);
    post(long_text);
    auto step = read_ipc_request(request, true);
    if (auto* answer = std::get_if<HttpResponse>(&step)) {
      say(std::to_string(answer->status) + " " + std::string(answer->body.begin(), answer->body.end()));
    } else {
      say("a call");
    }
    post(normal);
    close(lines[1]);
    _exit(0);
  }
  close(lines[1]);
  std::string output;
  char chunk[512];
  for (ssize_t n; (n = read(lines[0], chunk, sizeof chunk)) > 0;) output.append(chunk, n);
  close(lines[0]);
  int status = 0;
  waitpid(child, &status, 0);
  std::vector<std::string> result;
  for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    result.push_back(output.substr(start, end - start));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.push_back(WIFSIGNALED(status) ? "<killed by signal " + std::to_string(WTERMSIG(status)) + ">"
                                         : "<exit status " + std::to_string(WEXITSTATUS(status)) + ">");
  }
  return result;
}

TEST(MessageMemory, RunningOutOfAddressSpaceAnswersThePageAndGoesOn) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the address sanitizer's allocator stops the process when the address space runs out";
  }
  const std::string out_of_memory = R"(console.error("not enough memory to read the call");)";
  EXPECT_EQ(run_under_address_space_limit(std::size_t{8} << 20),
            (std::vector<std::string>{
                R"(console.error("message too large: a message may hold at most 16777216 bytes");)",
                out_of_memory,
                "500 not enough memory to read the call",
                R"(window.__GLIDE_INTERNALS__.runCallback(2, "Command greet not found");)",
            }));
}

}  // namespace
}  // namespace vantaglide::shell::bridge

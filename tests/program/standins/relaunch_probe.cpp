// A stand-in for a new AppImage: an executable for this machine that writes
// its argument list and APPIMAGE as JSON to the report file named at the end
// of its own file, after the last "\nVG-RELAUNCH-REPORT:" (tests append that
// line, with the AppImage mark set, to a copy of this program). A line
// "\nVG-RELAUNCH-BEHAVIOUR:<b>" after it makes it a new version that cannot
// start: "exit-1" ends with status 1 after writing the report, "segv" is
// ended by SIGSEGV, "silent" writes the report and then waits for good
// without reporting its start to the program that started it.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>()};
  const std::string tag = "\nVG-RELAUNCH-REPORT:";
  const auto at = bytes.rfind(tag);
  if (at == std::string::npos) return 3;
  const auto start = at + tag.size();
  const std::string report = bytes.substr(start, bytes.find('\n', start) - start);

  nlohmann::json seen;
  seen["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) seen["argv"].push_back(argv[i]);
  const char* appimage = std::getenv("APPIMAGE");
  seen["appimage"] = appimage ? nlohmann::json(appimage) : nlohmann::json(nullptr);

  const std::string partial = report + ".tmp";
  {
    std::ofstream out(partial, std::ios::binary);
    out << seen.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!out) return 4;
  }
  if (std::rename(partial.c_str(), report.c_str()) != 0) return 5;

  const std::string behaviour_tag = "\nVG-RELAUNCH-BEHAVIOUR:";
  const auto found = bytes.rfind(behaviour_tag);
  if (found == std::string::npos) return 0;
  const auto from = found + behaviour_tag.size();
  const std::string behaviour = bytes.substr(from, bytes.find('\n', from) - from);
  if (behaviour == "exit-1") return 1;
  if (behaviour == "segv") {
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (behaviour == "silent") {
    for (;;) ::pause();
  }
  return 0;
}

#include "app/input_method_cache.hpp"

#include <algorithm>
#include <set>

namespace vantaglide::app {
namespace {

// One module's lines: the line naming its file, then one line per context.
struct Module {
  std::string path;
  std::string name;  // the file name, which orders the cache
  std::vector<std::string> lines;
};

// The text between a line's first two double quotes (the line starts with one).
std::string quoted(std::string_view line) {
  line.remove_prefix(1);
  return std::string(line.substr(0, line.find('"')));
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// Calls take(module) for each module of a cache, with all its contexts.
// A comment or blank line ends a module; any other line that does not
// start with a quote is not GTK's and is passed over.
template <typename Take>
void each_module(std::string_view cache, Take take) {
  Module module;
  bool open = false;
  auto flush = [&] {
    if (open) take(std::move(module));
    module = Module{};
    open = false;
  };
  while (!cache.empty()) {
    const std::size_t end = cache.find('\n');
    std::string_view line = cache.substr(0, end);
    cache.remove_prefix(end == std::string_view::npos ? cache.size() : end + 1);
    if (line.starts_with('#') || blank(line)) {
      flush();
    } else if (!line.starts_with('"')) {
      continue;
    } else if (!open) {
      open = true;
      module.path = quoted(line);
      module.name = module.path.substr(module.path.rfind('/') + 1);
      module.lines.emplace_back(line);
    } else {
      module.lines.emplace_back(line);
    }
  }
  flush();
}

}  // namespace

std::string merged_module_cache(std::string_view bundle_cache, const std::vector<std::string>& host_caches,
                                const std::function<bool(const std::string& module)>& usable) {
  std::vector<Module> taken;
  std::set<std::string> paths;
  std::set<std::string> contexts;
  auto take = [&](Module module, bool from_host) {
    if (from_host && (!module.path.starts_with('/') || paths.contains(module.path) || !usable(module.path))) {
      return;
    }
    Module kept{module.path, module.name, {module.lines.front()}};
    for (std::size_t i = 1; i < module.lines.size(); ++i) {
      const bool known = !contexts.insert(quoted(module.lines[i])).second;
      if (from_host && known) continue;
      kept.lines.push_back(std::move(module.lines[i]));
    }
    paths.insert(module.path);
    if (kept.lines.size() > 1) taken.push_back(std::move(kept));
  };
  each_module(bundle_cache, [&](Module module) { take(std::move(module), false); });
  for (const std::string& cache : host_caches) {
    each_module(cache, [&](Module module) { take(std::move(module), true); });
  }
  std::stable_sort(taken.begin(), taken.end(),
                   [](const Module& a, const Module& b) { return a.name < b.name; });

  std::string merged = "# GTK input-method modules of the AppImage and of the host\n";
  for (const Module& module : taken) {
    for (const std::string& line : module.lines) merged += line + '\n';
    merged += '\n';
  }
  return merged;
}

}  // namespace vantaglide::app

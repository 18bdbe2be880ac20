// The running application, reached through a cheap, cloneable handle.
#pragma once

#include "app/environment.hpp"
#include "config/app_config.hpp"

#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

typedef struct _GtkApplication GtkApplication;

namespace vantaglide::app {

// State registered once while the application is built (e.g. the updater
// state) and read from any thread afterwards.
class StateRegistry {
 public:
  template <typename T>
  void manage(T value) {
    std::lock_guard lock(mutex_);
    states_.emplace(std::type_index(typeid(T)), std::make_shared<const T>(std::move(value)));
  }
  template <typename T>
  std::shared_ptr<const T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<const T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<const void>> states_;
};

// Native objects that page commands created, referred to by number: one
// table for the application, one per window, one per web view.
struct ResourceTables {
  std::map<std::uint32_t, std::shared_ptr<void>> application;
  std::map<std::string, std::map<std::uint32_t, std::shared_ptr<void>>> windows;
  std::map<std::string, std::map<std::uint32_t, std::shared_ptr<void>>> webviews;

  void clear() {
    application.clear();
    windows.clear();
    webviews.clear();
  }
};

struct AppState {
  std::shared_ptr<const config::Context> context;
  EnvironmentRecord environment;
  std::string invoke_key;
  StateRegistry state;
  GtkApplication* gtk_app = nullptr;  // main thread only
  ResourceTables resources;  // main thread only
};

using AppHandle = std::shared_ptr<AppState>;

}  // namespace vantaglide::app

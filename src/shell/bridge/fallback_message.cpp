#include "shell/bridge/fallback_message.hpp"

#include "shell/bridge/names.hpp"

#include <fmt/format.h>

#include <limits>

namespace vantaglide::shell::bridge {
namespace {

using nlohmann::json;

std::expected<const json*, std::string> field(const json& message, std::string_view name,
                                              bool required) {
  auto it = message.find(name);
  if (it == message.end() || (!required && it->is_null())) {
    if (required) return std::unexpected(fmt::format("missing field `{}`", name));
    return nullptr;
  }
  return &*it;
}

std::expected<std::uint32_t, std::string> callback_id(const json& message, std::string_view name) {
  auto value = field(message, name, true);
  if (!value) return std::unexpected(value.error());
  const json& v = **value;
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(
        fmt::format("invalid type for field `{}`: expected an unsigned 32-bit integer", name));
  }
  return v.get<std::uint32_t>();
}

std::expected<std::string, std::string> text_field(const json& message, std::string_view name) {
  auto value = field(message, name, true);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) {
    return std::unexpected(fmt::format("invalid type for field `{}`: expected a string", name));
  }
  return (*value)->get<std::string>();
}

std::expected<HeaderList, std::string> option_headers(const json& message) {
  auto options = field(message, "options", false);
  if (!options) return std::unexpected(options.error());
  HeaderList headers;
  if (!*options) return headers;
  if (!(*options)->is_object()) return std::unexpected("invalid type for field `options`: expected an object");
  auto blocked = field(**options, "customProtocolIpcBlocked", false);
  if (blocked && *blocked && !(*blocked)->is_boolean()) {
    return std::unexpected("invalid type for field `customProtocolIpcBlocked`: expected a boolean");
  }
  auto list = field(**options, "headers", false);
  if (!*list) return headers;
  if (!(*list)->is_object()) return std::unexpected("invalid type for field `headers`: expected an object");
  for (const auto& [name, value] : (*list)->items()) {
    if (!value.is_string()) {
      return std::unexpected(fmt::format("invalid type for header `{}`: expected a string", name));
    }
    headers.emplace_back(name, value.get<std::string>());
  }
  return headers;
}

}  // namespace

std::expected<Invocation, std::string> parse_fallback_message(std::string_view text,
                                                              std::string page_url) {
  json message;
  try {
    message = json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!message.is_object()) return std::unexpected("invalid type: expected a message object");

  Invocation call;
  call.transport = Transport::Fallback;
  call.url = std::move(page_url);
  auto command = text_field(message, "cmd");
  if (!command) return std::unexpected(command.error());
  call.command = std::move(*command);
  auto callback = callback_id(message, "callback");
  if (!callback) return std::unexpected(callback.error());
  call.callback = *callback;
  auto error = callback_id(message, "error");
  if (!error) return std::unexpected(error.error());
  call.error = *error;
  auto headers = option_headers(message);
  if (!headers) return std::unexpected(headers.error());
  call.headers = std::move(*headers);
  auto key = text_field(message, kInvokeKeyField);
  if (!key) return std::unexpected(key.error());
  call.invoke_key = std::move(*key);
  auto payload = message.find("payload");
  call.body = payload == message.end() ? json::object() : std::move(*payload);
  return call;
}

}  // namespace vantaglide::shell::bridge

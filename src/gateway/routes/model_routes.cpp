// Trying a provider's settings before use: whether it answers a minimal chat, and its models.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json_write.hpp"
#include "gateway/llm/provider.hpp"
#include "gateway/routes/api_handlers.hpp"
#include "gateway/routes/provider_call.hpp"
#include "gateway/routes/records.hpp"
#include "gateway/routes/route_log.hpp"
#include "gateway/server/body_reader.hpp"

namespace velqo::gateway::routes {

namespace json = core::json;

namespace {

std::unique_ptr<llm::LlmProvider> provider_for(ConnectivityCheckRequest& request) {
  return llm::create_provider(llm::fixed_provider_config(
      std::move(request.provider), std::move(request.api_key), std::move(request.base_url),
      std::move(request.model), llm::Streaming::off));
}

std::string connectivity_response(unsigned result, std::string_view message) {
  json::Writer w;
  w.begin_object().member("result", result).member("message", message).end_object();
  return std::move(w).take();
}

}  // namespace

void connectivity_check_handler(server::JsonRequest request, server::Responder responder) {
  auto check = server::read_record<ConnectivityCheckRequest>(request);
  if (!check) return std::move(responder).send(std::move(check.error()));
  request = {};

  RouteLog log(model_target, llm::Redactor(check->api_key));
  log.info("收到模型连接性检查请求: provider=" + check->provider);
  auto held = std::make_shared<ProviderCall>();
  held->provider = provider_for(*check);
  held->call = held->provider->test_connection(
      [held, log, responder = std::move(responder)](
          std::expected<llm::ConnectionTest, core::Error> outcome) mutable {
        if (!outcome) {
          log.error("检查连接性时发生错误: " + outcome.error().message);
          return std::move(responder).send(json_reply(
              500,
              connectivity_response(2, "Error during API request: " + outcome.error().message)));
        }
        // On success the operation's own message gives way to "Success".
        std::move(responder).send(
            json_reply(200, outcome->success ? connectivity_response(1, "Success")
                                             : connectivity_response(2, outcome->message)));
      });
}

void list_models_handler(server::JsonRequest request, server::Responder responder) {
  auto check = server::read_record<ConnectivityCheckRequest>(request);
  if (!check) return std::move(responder).send(std::move(check.error()));
  request = {};

  RouteLog log(model_target, llm::Redactor(check->api_key));
  log.info("收到获取模型列表请求: provider=" + check->provider);
  auto held = std::make_shared<ProviderCall>();
  held->provider = provider_for(*check);
  held->call = held->provider->list_models(
      [held, log, responder = std::move(responder)](
          std::expected<std::vector<json::Value>, core::Error> models) mutable {
        json::Writer w;
        w.begin_object();
        if (!models) {
          const std::string message = "获取模型列表失败: " + models.error().message;
          log.error(message);
          w.member("message", message).key("models").begin_array().end_array();
          w.member("success", false).end_object();
          return std::move(responder).send(json_reply(500, std::move(w).take()));
        }
        log.info("成功获取到" + std::to_string(models->size()) + "个模型");
        // The entries come with their objects' keys sorted, as generic values are written.
        w.member("models", *models).member("success", true).end_object();
        std::move(responder).send(json_reply(200, std::move(w).take()));
      });
}

}  // namespace velqo::gateway::routes

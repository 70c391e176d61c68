#include "mail/template.hpp"

#include "core/json.hpp"
#include "core/json_write.hpp"
#include "mail/template_engine.hpp"

namespace velqo::mail {

std::string fill_placeholders(std::string_view source, const TemplateVariables& variables) {
  std::string text(source);
  for (const auto& [name, value] : variables) {
    const std::string placeholder = "{{" + name + "}}";
    std::string filled;
    std::size_t from = 0;
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, from)) {
      filled.append(text, from, at - from);
      filled += value;
      from = at + placeholder.size();
    }
    if (from == 0) continue;
    filled.append(text, from);
    text = std::move(filled);
  }
  return text;
}

std::string render_template_text(std::string_view source, const TemplateVariables& variables) {
  core::json::Object members;
  members.reserve(variables.size());
  for (const auto& [name, value] : variables)
    members.push_back(core::json::Member{name, core::json::Value(value)});
  const core::json::Value data(std::move(members));

  // The engine's error is of no use to the page: the plain fill is its answer.
  TemplateEngine engine;
  if (!engine.register_template(std::string(kTemplateName), source))
    return fill_placeholders(source, variables);
  auto rendered = engine.render(kTemplateName, data);
  if (!rendered) return fill_placeholders(source, variables);
  return std::move(*rendered);
}

core::Answer render_template_command(std::string_view source, const TemplateVariables& variables) {
  return core::json::quote(render_template_text(source, variables));
}

}  // namespace velqo::mail

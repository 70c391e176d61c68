// A double-brace template engine for the page's text templates (mail bodies and the like).
//
// The language: {{path}} inserts a value, {{{path}}} and {{&path}} the same (nothing is ever
// escaped); {{! c }} and {{!-- c --}} are comments; {{~ and ~}} remove the white space beside a
// tag, and a block tag alone on its line takes its line with it. Paths: name, this, ./name,
// ../name, @root, @index, @key, @first, @last, [any segment], joined by "." or "/". Blocks
// {{#helper args}}...{{else}}...{{/helper}} (and {{else if ...}} chains, {{^helper}} for the
// inverse, "as |a b|" block parameters); sub-expressions (helper args); literals: strings in
// single or double quotes, numbers, true, false, null, [lists] and {objects}. Helpers, the fixed
// set: if unless each with lookup raw log eq ne gt gte lt lte and or not len. Raw blocks
// {{{{raw}}}}...{{{{/raw}}}}. Inline partials {{#*inline "name"}}...{{/inline}}, inserted with
// {{> name [context] [key=value...]}}; {{#> name}}default{{/name}} renders the default when the
// partial does not exist. A name that is not in the data renders as nothing and counts as false.
//
// Nesting is bounded (blocks, sub-expressions, literals and partials), and a partial that
// inserts itself fails, so no template can exhaust the stack.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace velqo::mail {

struct TemplateProgram;

class TemplateEngine {
 public:
  TemplateEngine();
  ~TemplateEngine();
  TemplateEngine(TemplateEngine&&) noexcept;
  TemplateEngine& operator=(TemplateEngine&&) noexcept;

  // Compiles the source and keeps it under the name (replacing one of that name). The error
  // says what is wrong and where ("... at line L column C").
  [[nodiscard]] core::Result<void> register_template(std::string name, std::string_view source);

  // Renders a registered template with the data as its root context. The error says why the
  // template could not be rendered (an unknown helper, a helper's wrong arguments, ...).
  [[nodiscard]] core::Result<std::string> render(std::string_view name,
                                                 const core::json::Value& data) const;

 private:
  std::map<std::string, std::shared_ptr<const TemplateProgram>, std::less<>> m_templates;
};

}  // namespace velqo::mail

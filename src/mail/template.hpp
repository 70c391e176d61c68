// render_template_command: the page's text template (the text of an e-mail, say) filled with
// named text values. Each call renders with a fresh engine that holds the template alone, under
// the name "email"; when the template does not compile or render, the placeholders are filled
// in plainly instead, so every call answers a text.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velqo::mail {

// The values by name; a name given twice holds its last value.
using TemplateVariables = std::map<std::string, std::string>;

inline constexpr std::string_view kTemplateName = "email";

// The answer: the rendered text as a JSON string (the call never fails once its arguments are
// read).
[[nodiscard]] core::Answer render_template_command(std::string_view source,
                                                   const TemplateVariables& variables);

// The rendered text, or else fill_placeholders of the template.
[[nodiscard]] std::string render_template_text(std::string_view source,
                                               const TemplateVariables& variables);

// Every "{{name}}" (exactly so, no white space) replaced by its value, one variable after
// another; the rest of the text, other tags included, stays as it was.
[[nodiscard]] std::string fill_placeholders(std::string_view source,
                                            const TemplateVariables& variables);

}  // namespace velqo::mail

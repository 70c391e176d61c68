// The template family's row: render_template_command reads the template, then its variables,
// and runs on the task pool. It keeps no state, so it takes no slot of the shared state.
#pragma once

#include <array>
#include <string>

#include "app/arguments.hpp"
#include "mail/template.hpp"

namespace velqo::app::rows {

inline constexpr std::array kTemplateRows{
    plain_row<mail::render_template_command, Arg<"template", std::string>,
              Arg<"variables", mail::TemplateVariables>>("render_template_command", Runs::task),
};

}  // namespace velqo::app::rows

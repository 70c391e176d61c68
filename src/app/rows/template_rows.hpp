// The template family's row: render_template_command reads the template, then its variables,
// and runs on the task pool. It keeps no state, so it takes no slot of the shared state.
#pragma once

#include <array>
#include <string>

#include "app/arguments.hpp"
#include "mail/template.hpp"

namespace velqo::app::rows {

inline Answer render_template(Context&, std::string source, mail::TemplateVariables variables) {
  return mail::render_template_command(source, variables);
}

inline constexpr std::array kTemplateRows{
    Command{"render_template_command", Runs::task, Needs::nothing,
            &bind<render_template, Arg<"template", std::string>,
                  Arg<"variables", mail::TemplateVariables>>},
};

}  // namespace velqo::app::rows

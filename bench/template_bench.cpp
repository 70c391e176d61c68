// render_template_command's text for a mail body of about 1 KiB (a partial, conditions, a loop
// over the variables, comparisons), rendered with a fresh engine as every call does, and the
// plain placeholder fill of a template that does not compile.
#include <benchmark/benchmark.h>

#include <string>

#include "mail/template.hpp"

namespace {

using velqo::mail::TemplateVariables;

const std::string kMail = R"({{#*inline "signature"}}
--
{{sender}}, {{team}}
{{/inline}}
Dear {{name}},

{{#if order}}
Your order {{order}} has been shipped{{#if (eq carrier "post")}} by post{{/if}}.
{{else}}
We have not received an order from you yet.
{{/if}}
{{#unless (eq (len note) 0)}}
A note from us: {{{note}}}
{{/unless}}

The details we hold:
{{#each this}}
  {{@index}}. {{@key}}: {{this}}
{{/each}}

{{#if (and name (not unsubscribed))}}You receive this mail because you asked for news.{{/if}}
{{> signature}})";

TemplateVariables variables() {
  return {{"name", "Ann Example"},     {"order", "A-10-2027"},   {"carrier", "post"},
          {"note", "R&D > Sales <3"},  {"sender", "The shop"},   {"team", "Customer care"},
          {"unsubscribed", ""},        {"city", "Example Town"}, {"phone", "+00 000 000"},
          {"email", "ann@example.com"}};
}

void render_mail(benchmark::State& state) {
  const TemplateVariables vars = variables();
  for (auto _ : state) benchmark::DoNotOptimize(velqo::mail::render_template_text(kMail, vars));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMail.size()));
}
BENCHMARK(render_mail);

void fill_placeholders_of_broken_mail(benchmark::State& state) {
  const TemplateVariables vars = variables();
  const std::string broken = kMail + "{{#if name}}";
  for (auto _ : state) benchmark::DoNotOptimize(velqo::mail::render_template_text(broken, vars));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * broken.size()));
}
BENCHMARK(fill_placeholders_of_broken_mail);

}  // namespace

BENCHMARK_MAIN();

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "app/app_fixture.hpp"
#include "mail/template.hpp"

namespace velqo::mail {
namespace {

struct TextCase {
  std::string source;
  TemplateVariables variables;
  std::string out;
};

TEST(RenderTemplate, RendersElseFillsThePlaceholders) {
  const TemplateVariables ann = {{"name", "Ann"}};
  const std::vector<TextCase> cases = {
      {"Team: {{team}}", {{"team", "R&D > Sales"}}, "Team: R&D > Sales"},
      {"Hello {{name}}{{missing}}!", {}, "Hello !"},
      {"{{#if name}}A{{else}}B{{/if}}", ann, "A"},
      // Rendered: braces that came from a value are never filled in afterwards.
      {"{{a}}", {{"a", "{{b}}"}, {"b", "B"}}, "{{b}}"},
      // Not compiled: the plain fill, which leaves every other tag as it stands.
      {"{{#if a}}x{{name}}", ann, "{{#if a}}xAnn"},
      {"{{ name }} and {{name}}{{#each}}", ann, "{{ name }} and Ann{{#each}}"},
      {"Hi {{name}", ann, "Hi {{name}"},
      {"{{! note }}{{name}}{{/if}}", ann, "{{! note }}Ann{{/if}}"},
      // Not rendered: the same fill.
      {"{{#if (gt count 3)}}many{{/if}} ({{count}})",
       {{"count", "5"}},
       "{{#if (gt count 3)}}many{{/if}} (5)"},
      {"{{> email}} {{name}}", ann, "{{> email}} Ann"},
      {"{{unknown name}}: {{name}}", ann, "{{unknown name}}: Ann"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(render_template_text(c.source, c.variables), c.out);
  }
}

TEST(RenderTemplate, FillPlaceholders) {
  const std::vector<TextCase> cases = {
      {"{{a}}-{{a}}{{a}}", {{"a", "1"}}, "1-11"},
      // Inserted text is not searched again for the same placeholder.
      {"{{a}}{{a}}", {{"a", "{{a}}x"}}, "{{a}}x{{a}}x"},
      {"{{a}}}}", {{"a", "{{"}}, "{{}}"},
      {"{{{{a}}}}", {{"a", "A"}}, "{{A}}"},
      {"{{姓名}}，{{ 姓名 }}", {{"姓名", "张三"}}, "张三，{{ 姓名 }}"},
      {"{{a.b}} {{[a.b]}}", {{"a.b", "dot"}}, "dot {{[a.b]}}"},
      {"no tags", {{"a", "1"}}, "no tags"},
      {"{{}}", {{"", "empty name"}}, "empty name"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(fill_placeholders(c.source, c.variables), c.out);
  }
}

class RenderTemplateCommand : public test::AppFixture {};

TEST_F(RenderTemplateCommand, AnswersTheTextAsAJsonString) {
  EXPECT_EQ(
      call(
          "render_template_command",
          R"({"template":"Team: {{team}}\n{{#if x}}x{{/if}}","variables":{"team":"R&D > \"S\""}})"),
      resolved(R"("Team: R&D > \"S\"\n")"));
  EXPECT_EQ(call("render_template_command", R"({"template":"[{{a}}]","variables":{}})"),
            resolved(R"("[]")"));
  EXPECT_EQ(
      call("render_template_command", R"({"template":"{{#if a}}{{a}}","variables":{"a":"1"}})"),
      resolved(R"("{{#if a}}1")"));
  // A name given twice holds its last value.
  EXPECT_EQ(call("render_template_command",
                 R"({"template":"{{a}}","variables":{"a":"first","a":"last"}})"),
            resolved(R"("last")"));
  // Arguments in any order; other keys are ignored.
  EXPECT_EQ(call("render_template_command",
                 R"({"variables":{"a":"x"},"other":1,"template":"{{a}}"})", std::nullopt),
            resolved(R"("x")"));
}

TEST_F(RenderTemplateCommand, RejectsArgumentsOfTheWrongShape) {
  const std::string t = "invalid args `template` for command `render_template_command`: ";
  const std::string v = "invalid args `variables` for command `render_template_command`: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"variables":{}})", t + "command render_template_command missing required key template"},
      {R"({"template":5,"variables":{}})", t + "invalid type: integer `5`, expected a string"},
      {R"({"template":null,"variables":{}})", t + "invalid type: null, expected a string"},
      // The template is read first.
      {R"({"template":[],"variables":3})", t + "invalid type: sequence, expected a string"},
      {R"({"template":"x"})", v + "command render_template_command missing required key variables"},
      {R"({"template":"x","variables":["a"]})", v + "invalid type: sequence, expected a map"},
      {R"({"template":"x","variables":"a"})", v + "invalid type: string \"a\", expected a map"},
      {R"({"template":"x","variables":{"n":5}})",
       v + "invalid type: integer `5`, expected a string"},
      {R"({"template":"x","variables":{"a":"1","n":true}})",
       v + "invalid type: boolean `true`, expected a string"},
      {R"({"template":"x","variables":{"n":null}})", v + "invalid type: null, expected a string"},
      {R"({"template":"x","variables":{"n":["a"]}})",
       v + "invalid type: sequence, expected a string"},
      {R"({"template":"x","variables":{"n":{}}})", v + "invalid type: map, expected a string"},
  };
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(call("render_template_command", args), rejected(text));
  }
}

TEST_F(RenderTemplateCommand, CallsRunAtOnceAndShareNothing) {
  std::vector<std::future<platform::CallAnswer>> pending;
  for (int i = 0; i < 16; ++i) {
    const std::string n = std::to_string(i);
    pending.push_back(shell.call("render_template_command",
                                 R"({"template":"{{#*inline \"p\"}})" + n +
                                     R"({{/inline}}{{> p}}{{n}}","variables":{"n":")" + n +
                                     R"("}})",
                                 "main"));
  }
  for (int i = 0; i < 16; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(answer_of(pending[i]), resolved("\"" + n + n + "\""));
  }
}

}  // namespace
}  // namespace velqo::mail

#include "mail/template_engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/big_stack.hpp"
#include "mail/template.hpp"
#include "support/log_capture.hpp"

namespace velqo::mail {
namespace {

enum class Outcome { renders, no_compile, no_render };

struct Case {
  std::string source;
  TemplateVariables variables;
  Outcome outcome;
  std::string out{};  // what it renders
};

core::json::Value data_of(const TemplateVariables& variables) {
  core::json::Object members;
  for (const auto& [name, value] : variables)
    members.push_back(core::json::Member{name, core::json::Value(value)});
  return core::json::Value(std::move(members));
}

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TemplateEngine engine;
    const auto compiled = engine.register_template("email", c.source);
    if (c.outcome == Outcome::no_compile) {
      EXPECT_FALSE(compiled.has_value());
      continue;
    }
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    const auto rendered = engine.render("email", data_of(c.variables));
    if (c.outcome == Outcome::no_render) {
      EXPECT_FALSE(rendered.has_value()) << *rendered;
      continue;
    }
    ASSERT_TRUE(rendered.has_value()) << rendered.error();
    EXPECT_EQ(*rendered, c.out);
  }
}

constexpr auto ok = Outcome::renders;

TEST(TemplateEngine, ValuesAreInsertedUnescaped) {
  check({
      {"Team: {{team}}", {{"team", "R&D > Sales"}}, ok, "Team: R&D > Sales"},
      {"{{{team}}}|{{&team}}|{{ team }}",
       {{"team", "<b>\"x\"</b>"}},
       ok,
       "<b>\"x\"</b>|<b>\"x\"</b>|<b>\"x\"</b>"},
      {"[{{missing}}][{{missing.deeper}}]", {}, ok, "[][]"},
      {"{{姓名}}，你好", {{"姓名", "张三"}}, ok, "张三，你好"},
      // A value's braces are text, never rendered again.
      {"{{a}}", {{"a", "{{b}}"}, {"b", "B"}}, ok, "{{b}}"},
      {"a\\{{name}}b", {{"name", "N"}}, ok, "a{{name}}b"},
      {"{{\"text\"}} {{42}} {{-1.5}} {{true}} [{{null}}]", {}, ok, "text 42 -1.5 true []"},
  });
}

TEST(TemplateEngine, Paths) {
  const TemplateVariables vars = {
      {"name", "Ann"}, {"user.name", "ann@example.com"}, {"first name", "A"}, {"1st", "one"}};
  check({
      {"{{[user.name]}}|{{[first name]}}|{{user.name}}|{{1st}}", vars, ok,
       "ann@example.com|A||one"},
      {"{{this.name}}|{{./name}}|{{this/name}}|{{@root.name}}|{{[name]}}", vars, ok,
       "Ann|Ann|Ann|Ann|Ann"},
      {"{{#with name}}{{this}}-{{.}}-{{../name}}-{{@root.[user.name]}}{{/with}}", vars, ok,
       "Ann-Ann-Ann-ann@example.com"},
      {"{{#with name}}[{{../../name}}]{{/with}}", vars, ok, "[]"},
      {"{{lookup this \"user.name\"}}|{{lookup [10, 20] 1}}|{{lookup this \"none\"}}", vars, ok,
       "ann@example.com|20|"},
      {"{{#with (lookup this \"first name\") as |first|}}{{first}}{{name}}{{/with}}", vars, ok,
       "A"},
      {"{{name.x}}", vars, ok, ""},
      {"{{a..b}}", vars, Outcome::no_compile},
      {"{{[unclosed}}", vars, Outcome::no_compile},
  });
}

TEST(TemplateEngine, Conditionals) {
  const std::string if_else = "{{#if name}}A{{else}}B{{/if}}";
  check({
      {if_else, {{"name", "Ann"}}, ok, "A"},
      {if_else, {{"name", ""}}, ok, "B"},
      {if_else, {}, ok, "B"},
      {"{{#unless name}}none{{/unless}}", {}, ok, "none"},
      {"{{#unless name}}none{{else}}{{name}}{{/unless}}", {{"name", "x"}}, ok, "x"},
      {"{{^if name}}no name{{else}}named{{/if}}", {}, ok, "no name"},
      {"{{#if a}}A{{else if b}}B{{else}}C{{/if}}", {{"b", "1"}}, ok, "B"},
      {"{{#if a}}A{{else if b}}B{{else}}C{{/if}}", {}, ok, "C"},
      {"{{#if a}}A{{else if b}}B{{/if}}", {{"a", "1"}, {"b", "1"}}, ok, "A"},
      // Truth of literals: 0, "", [] and {} are false; includeZero counts 0 as true.
      {"{{#if 0}}0{{/if}}{{#if \"\"}}s{{/if}}{{#if []}}l{{/if}}{{#if {}}}o{{/if}}{{#if "
       "0.0}}f{{/if}}",
       {},
       ok,
       ""},
      {"{{#if 1}}1{{/if}}{{#if \" \"}}s{{/if}}{{#if [0]}}l{{/if}}{{#if {a: null}}}o{{/if}}",
       {},
       ok,
       "1slo"},
      {"{{#if 0 includeZero=true}}z{{/if}}{{#if null includeZero=true}}n{{/if}}", {}, ok, "z"},
      {"{{#if}}x{{/if}}", {}, Outcome::no_render},
      {"{{#unless}}x{{/unless}}", {}, Outcome::no_render},
      {"{{if name}}", {{"name", "x"}}, Outcome::no_render},
  });
}

TEST(TemplateEngine, Iteration) {
  const TemplateVariables vars = {{"a", "1"}, {"b", "2"}, {"c", ""}};
  check({
      {"{{#each this}}{{@index}}:{{@key}}={{this}}{{#unless @last}},{{/unless}}{{/each}}", vars, ok,
       "0:a=1,1:b=2,2:c="},
      {"{{#each [1, \"two\", true]}}{{#if @first}}^{{/if}}{{@index}}{{this}}/{{@key}} {{/each}}",
       {},
       ok,
       "^01/0 1two/1 2true/2 "},
      {"{{#each [\"x\", \"y\"] as |item i|}}{{i}}={{item}}{{@root.a}};{{/each}}", vars, ok,
       "0=x1;1=y1;"},
      {"{{#each {k: \"v\", l: [1]} as |value key|}}{{key}}:{{value}} {{/each}}",
       {},
       ok,
       "k:v l:[1] "},
      {"{{#each [[1, 2], [3]]}}{{#each this}}{{@../index}}.{{@index}}={{this}} {{/each}}{{/each}}",
       {},
       ok,
       "0.0=1 0.1=2 1.0=3 "},
      {"{{#each [\"x\"]}}{{../a}}{{/each}}", vars, ok, "1"},
      // Text is nothing to iterate, nor is a missing name or an empty list.
      {"{{#each a}}x{{else}}empty{{/each}}", vars, ok, "empty"},
      {"{{#each none}}x{{else}}empty{{/each}}", vars, ok, "empty"},
      {"{{#each []}}x{{else}}empty{{/each}}", vars, ok, "empty"},
      {"{{#each}}x{{/each}}", vars, Outcome::no_render},
      {"{{#with c}}x{{else}}no c{{/with}}", vars, ok, "no c"},
      {"{{#with}}x{{/with}}", vars, Outcome::no_render},
  });
}

TEST(TemplateEngine, ComparisonLogicAndLength) {
  const TemplateVariables vars = {{"a", "x"}, {"b", "x"}, {"e", ""}, {"count", "5"}};
  check({
      {"{{#if (eq a b)}}same{{else}}different{{/if}}", vars, ok, "same"},
      {"{{eq a e}} {{ne a e}} {{eq 1 1}} {{eq \"1\" 1}} {{eq [1, {a: 2}] [1, {a: 2}]}}", vars, ok,
       "false true true false true"},
      {"{{eq missing null}} {{ne a}}", vars, Outcome::no_render},
      {"{{gt 5 3}} {{gte 3 3}} {{lt -2 1}} {{lte 4 3}} {{gt -9223372036854775808 1}}", vars, ok,
       "true true true false false"},
      {"{{#if (gt count 3)}}many{{/if}}", vars, Outcome::no_render},
      {"{{gt 1.5 1}}", vars, Outcome::no_render},
      {"{{lt missing 1}}", vars, Outcome::no_render},
      {"{{lt 1 18446744073709551615}}", vars, Outcome::no_render},
      {"{{gt 1}}", vars, Outcome::no_render},
      {"{{and a b}} {{and a e}} {{or e a}} {{or e missing}} {{not e}} {{not a}} {{and a b e}}",
       vars, ok, "true false true false true false false"},
      {"{{#if (and a (not e))}}yes{{/if}}", vars, ok, "yes"},
      {"{{and a}}", vars, Outcome::no_render},
      {"{{not}}", vars, Outcome::no_render},
      {"{{len name}}", {{"name", "Zoë 你好"}}, ok, "6"},
      {"{{len [1, 2, 3]}} {{len {\"a\": 1}}} {{len missing}} {{len e}}", vars, ok, "3 1 0 0"},
      {"{{#eq a \"x\"}}yes{{else}}no{{/eq}}{{#gt 1 2}}yes{{else}}no{{/gt}}", vars, ok, "yesno"},
  });
}

TEST(TemplateEngine, CommentsRawBlocksAndWhiteSpace) {
  const TemplateVariables vars = {{"name", "X"}, {"a", "1"}};
  check({
      {"a{{! note }}b{{!-- has }} inside --}}c", vars, ok, "abc"},
      {"{{{{raw}}}}{{name}} {{#if}}{{{{/raw}}}}", vars, ok, "{{name}} {{#if}}"},
      {"a  {{~name~}}  b|  {{~! gone ~}}  |{{~#if a~}}  y  {{~/if~}}  .", vars, ok, "aXb||y."},
      {"x \n {{~!-- c --~}} \n y", vars, ok, "xy"},
      // A block tag alone on its line takes the line with it; one beside text does not.
      {"{{#if a}}\n  yes\n{{/if}}\n", vars, ok, "  yes\n"},
      {"list:\n  {{#each [1, 2]}}\n  - {{this}}\n  {{/each}}\nend", vars, ok,
       "list:\n  - 1\n  - 2\nend"},
      {"{{#if a}}\r\nA\r\n{{else}}\r\nB\r\n{{/if}}\r\n", vars, ok, "A\r\n"},
      {"  {{! just a comment }}  \nnext", vars, ok, "next"},
      {"a {{#if a}}b{{/if}} c\n", vars, ok, "a b c\n"},
      {"{{name}}\n", vars, ok, "X\n"},
      {"{{{{raw}}}}x", vars, Outcome::no_compile},
      {"{{{{raw}}}}x{{{{/other}}}}", vars, Outcome::no_compile},
      {"{{{{other}}}}x{{{{/other}}}}", vars, Outcome::no_render},
      {"{{!-- never closed }}", vars, Outcome::no_compile},
      {"{{! never closed", vars, Outcome::no_compile},
  });
}

TEST(TemplateEngine, Partials) {
  const TemplateVariables vars = {{"name", "Ann"}};
  check({
      {"{{#*inline \"greet\"}}Hello {{name}}{{/inline}}{{> greet}}! {{> \"greet\"}}", vars, ok,
       "Hello Ann! Hello Ann"},
      // Defined anywhere in its block, the partial serves all of that block.
      {"{{> late}}{{#*inline \"late\"}}L{{/inline}}", vars, ok, "L"},
      {"{{#*inline \"p\"}}[{{this}}]{{/inline}}{{> p name}}{{> p \"lit\"}}", vars, ok,
       "[Ann][lit]"},
      {"{{#*inline \"p\"}}{{who}}/{{name}}{{/inline}}{{> p who=\"me\"}}", vars, ok, "me/Ann"},
      {"{{#*inline \"p\"}}P{{/inline}}{{> (lookup [\"p\"] 0)}}", vars, ok, "P"},
      {"{{#*inline \"a\"}}A{{> b}}{{/inline}}{{#*inline \"b\"}}B{{/inline}}{{> a}}", vars, ok,
       "AB"},
      {"{{#> missing}}default {{name}}{{/missing}}", vars, ok, "default Ann"},
      {"{{#*inline \"p\"}}P{{/inline}}{{#> p}}default{{/p}}", vars, ok, "P"},
      {"{{#if name}}{{#*inline \"inner\"}}I{{/inline}}{{/if}}{{> inner}}", vars,
       Outcome::no_render},
      {"{{> nothing}}", vars, Outcome::no_render},
      // Partials that insert themselves fail instead of recursing.
      {"Hi {{> email}}", vars, Outcome::no_render},
      {"{{#*inline \"me\"}}x{{> me}}{{/inline}}{{> me}}", vars, Outcome::no_render},
      {"{{#*inline \"a\"}}{{> b}}{{/inline}}{{#*inline \"b\"}}{{> a}}{{/inline}}{{> a}}", vars,
       Outcome::no_render},
      {"{{#*inline 5}}x{{/inline}}", vars, Outcome::no_compile},
      {"{{#*inline}}x{{/inline}}", vars, Outcome::no_compile},
      {"{{#*other \"x\"}}x{{/other}}", vars, Outcome::no_compile},
      {"{{#*inline \"p\"}}x{{else}}y{{/inline}}", vars, Outcome::no_compile},
      {"{{> p a b}}", vars, Outcome::no_compile},
  });
}

TEST(TemplateEngine, UnknownHelpersFailToRender) {
  check({
      {"{{unknown name}}", {{"name", "x"}}, Outcome::no_render},
      {"{{unknown key=1}}", {}, Outcome::no_render},
      {"{{#unknown}}x{{/unknown}}", {}, Outcome::no_render},
      {"{{#name.x}}x{{/name.x}}", {{"name", "x"}}, Outcome::no_render},
      {"{{name.x 1}}", {{"name", "x"}}, Outcome::no_render},
      {"{{#if (unknown)}}x{{/if}}", {}, ok, ""},
      {"{{#if (unknown 1)}}x{{/if}}", {}, Outcome::no_render},
  });
}

TEST(TemplateEngine, MalformedTemplatesDoNotCompile) {
  for (const std::string source : {"{{#if a}}x{{name}}",
                                   "Hi {{name}",
                                   "{{name",
                                   "{{#if a}}{{/each}}",
                                   "{{/if}}",
                                   "{{else}}",
                                   "{{#if a}}{{else}}{{else}}{{/if}}",
                                   "{{}}",
                                   "{{ }}",
                                   "{{{name}}",
                                   "{{name}}}}x{{",
                                   "{{lookup \"a}}",
                                   "{{eq a=1 b}}",
                                   "{{(eq a b}}",
                                   "{{na(me}}",
                                   "{{#each x as |}}{{/each}}",
                                   "{{#each x as ||}}{{/each}}",
                                   "{{\"a\"b}}",
                                   "{{*inline}}",
                                   "{{lookup {a 1} \"a\"}}"}) {
    SCOPED_TRACE(source);
    TemplateEngine engine;
    const auto compiled = engine.register_template("email", source);
    EXPECT_FALSE(compiled.has_value());
  }
}

TEST(TemplateEngine, ErrorsSayWhatAndWhere) {
  TemplateEngine engine;
  EXPECT_EQ(engine.register_template("email", "line\n{{#if a}}x"),
            std::unexpected(std::string("unclosed block `if` at line 2 column 1")));
  EXPECT_EQ(engine.register_template("email", "{{#if a}}{{/each}}"),
            std::unexpected(std::string("`{{/each}}` does not close `if` at line 1 column 10")));
  ASSERT_TRUE(engine.register_template("email", "{{#if (gt n 1)}}{{/if}}"));
  EXPECT_EQ(engine.render("email", data_of({{"n", "5"}})),
            std::unexpected(std::string("helper `gt` compares integers, not string \"5\"")));
  ASSERT_TRUE(engine.register_template("email", "{{> email}}"));
  EXPECT_EQ(engine.render("email", data_of({})),
            std::unexpected(std::string("partial `email` inserts itself")));
  EXPECT_FALSE(engine.render("other", data_of({})).has_value());
}

std::string nested_ifs(std::size_t depth) {
  std::string source;
  for (std::size_t i = 0; i < depth; ++i) source += "{{#if a}}";
  source += "{{a}}";
  for (std::size_t i = 0; i < depth; ++i) source += "{{/if}}";
  return source;
}

std::string nested_calls(std::size_t depth) {
  std::string source = "{{not ";
  for (std::size_t i = 0; i < depth; ++i) source += "(not ";
  source += "a";
  source += std::string(depth, ')');
  return source + "}}";
}

// Partials p0 .. p<length>, each but the last inserting the next.
std::string partial_chain(int length, std::string_view last = "end") {
  std::string chain;
  for (int i = 0; i < length; ++i)
    chain += "{{#*inline \"p" + std::to_string(i) + "\"}}{{> p" + std::to_string(i + 1) +
             "}}{{/inline}}";
  return chain + "{{#*inline \"p" + std::to_string(length) + "\"}}" + std::string(last) +
         "{{/inline}}{{> p0}}";
}

// Deep nesting fails cleanly instead of exhausting the stack.
TEST(TemplateEngine, NestingIsBounded) {
  check({
      {nested_ifs(90), {{"a", "deep"}}, ok, "deep"},
      {nested_ifs(5000), {{"a", "deep"}}, Outcome::no_compile},
      {nested_calls(20), {{"a", "x"}}, ok, "false"},
      {nested_calls(5000), {{"a", "x"}}, Outcome::no_compile},
      {"{{len [[[1]]]}}", {}, ok, "1"},
      {"{{len " + std::string(5000, '[') + std::string(5000, ']') + "}}", {}, Outcome::no_compile},
  });
  // A chain of partials, each inserting the next, is bounded too.
  check({
      {partial_chain(100), {}, ok, "end"},
      {partial_chain(400), {}, Outcome::no_render},
  });
}

// The deepest templates the bounds let through, and the first they stop, need a quarter of a
// thread's usual 8 MiB of stack, even with the sanitizers' larger frames.
TEST(TemplateEngine, TheDeepestTemplatesFitASmallStack) {
  const auto ran = app::run_with_stack(2 * 1024 * 1024, [] {
    check({
        {nested_ifs(100), {{"a", "deep"}}, ok, "deep"},
        {nested_ifs(101), {{"a", "deep"}}, Outcome::no_compile},
        {partial_chain(250), {}, ok, "end"},
        {partial_chain(260), {}, Outcome::no_render},
        {"{{#*inline \"p\"}}" + nested_ifs(99) + "{{/inline}}" + partial_chain(150, "{{> p}}"),
         {{"a", "x"}},
         ok,
         "x"},
        {"{{#*inline \"p\"}}" + nested_ifs(99) + "{{/inline}}" + partial_chain(160, "{{> p}}"),
         {{"a", "x"}},
         Outcome::no_render},
        {nested_calls(60), {{"a", "x"}}, ok, "false"},
        {nested_calls(70), {{"a", "x"}}, Outcome::no_compile},
        {"{{len " + std::string(60, '[') + std::string(60, ']') + "}}", {}, ok, "1"},
        {"{{len " + std::string(70, '[') + std::string(70, ']') + "}}", {}, Outcome::no_compile},
        {"{{> email}}", {}, Outcome::no_render},
    });
  });
  EXPECT_TRUE(ran.has_value());
}

// Loops inside loops over literal lists end with a failure instead of running for ever.
TEST(TemplateEngine, WorkIsBounded) {
  auto nested_each = [](std::size_t depth, std::string_view body) {
    std::string source;
    for (std::size_t i = 0; i < depth; ++i) source += "{{#each [1, 2, 3, 4]}}";
    source += body;
    for (std::size_t i = 0; i < depth; ++i) source += "{{/each}}";
    return source;
  };
  check({
      {nested_each(3, "{{this}}"),
       {},
       ok,
       [] {
         std::string out;
         for (int i = 0; i < 16; ++i) out += "1234";
         return out;
       }()},
      {nested_each(40, ""), {}, Outcome::no_render},
      // 4096 copies of 8 KiB: more than the output may hold.
      {nested_each(6, "{{@root.a}}"), {{"a", std::string(8192, 'x')}}, Outcome::no_render},
      {nested_each(5, "{{@root.a}}"), {{"a", std::string(8, 'x')}}, ok, std::string(8192, 'x')},
  });
}

TEST(TemplateEngine, LogWritesItsArgumentsAndInsertsNothing) {
  test::LogCapture log({"app::commands::mailer"});
  check({
      {"a{{log \"hello\" name 3}}b", {{"name", "Ann"}}, ok, "ab"},
      {"{{log \"careful\" level=\"warn\"}}", {}, ok, ""},
      {"{{log missing}}", {}, ok, ""},
  });
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"info: hello Ann 3", "warn: careful", "info: null"}));
}

}  // namespace
}  // namespace velqo::mail

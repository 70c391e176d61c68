#include "config/page_scripts.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velqo::config {
namespace {

struct ScriptCase {
  const char* name;
  std::string_view html;
  std::vector<std::string_view> texts;
};

TEST(ConfigPageScripts, FindsInlineScriptTextsExactlyAsWritten) {
  const ScriptCase cases[] = {
      {"plain", "<p>x</p><script>\n  a();\n  </script>", {"\n  a();\n  "}},
      {"two in order",
       "<script>one</script><div></div><script type=\"module\">two</script>",
       {"one", "two"}},
      {"external skipped", "<script src=\"x.js\"></script><script>kept</script>", {"kept"}},
      {"src in any case", "<script defer SRC='x.js'></script>", {}},
      {"upper-case tags", "<SCRIPT>up</SCRIPT>", {"up"}},
      {"quoted > in an attribute", "<script data-x=\"a>b\">body</script>", {"body"}},
      {"attribute named like src", "<script data-src=\"x\">body</script>", {"body"}},
      {"inside a comment", "<!-- <script>no</script> --><script>yes</script>", {"yes"}},
      {"not a script tag", "<scripts>no</scripts><scriptx>no</scriptx>", {}},
      {"empty script", "<script></script>", {""}},
      {"never closed", "<script>open", {}},
  };
  for (const ScriptCase& c : cases) {
    EXPECT_EQ(inline_script_texts(c.html), c.texts) << c.name;
  }
}

TEST(ConfigPageScripts, Sha256SourceIsTheStandardHashSource) {
  // Known SHA-256 digests, in standard Base64.
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  const std::string source = sha256_source("alert(1)");
  EXPECT_EQ(source.size(), 53u);
  EXPECT_NE(source, sha256_source("alert(2)"));
}

}  // namespace
}  // namespace velqo::config

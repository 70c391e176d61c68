// The path member.
defineMember("path", {});

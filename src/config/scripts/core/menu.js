// The menu member.
defineMember("menu", {});

// The app member.
defineMember("app", {});

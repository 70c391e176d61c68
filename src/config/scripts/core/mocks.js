// The mocks member.
defineMember("mocks", {});

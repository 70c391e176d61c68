// The dpi member.
defineMember("dpi", {});

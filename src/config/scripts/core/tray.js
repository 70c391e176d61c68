// The tray member.
defineMember("tray", {});

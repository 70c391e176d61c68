// The webviewWindow member.
defineMember("webviewWindow", {});

// The webview member.
defineMember("webview", {});

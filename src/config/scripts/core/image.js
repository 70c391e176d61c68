// The image member.
defineMember("image", {});

// The mocks member. Page test suites of some shells swap the IPC for stand-ins through such a
// member; this program's page tests drive the real shell, so it is present but offers nothing.
defineMember("mocks", {});

// The one source of a precompiled-header group's object library: the group's
// header is made while compiling it, and its tests reuse that header.

// The library's header.

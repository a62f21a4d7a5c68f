// quelt.so itself: the R binding's library carries every routine and the
// module's entry, R_init_quelt; this file only gives the module a source of
// its own.

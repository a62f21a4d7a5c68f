// quelt.so itself: R calls R_init_quelt when it loads the module, and the R
// binding's library (linked into the module, or beside it in a shared build)
// registers every routine. R's headers stay inside src/r: the module entry
// only passes R's handle on.
extern "C" {
struct _DllInfo;
void quelt_r_init(struct _DllInfo* library);
__attribute__((visibility("default"))) void R_init_quelt(struct _DllInfo* library) {
  quelt_r_init(library);
}
}

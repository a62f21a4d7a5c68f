// The Arrow C data interface and C stream interface, as the Apache Arrow
// format publishes them. These definitions are an ABI shared with every
// other Arrow producer and consumer in the process (the host's readers among
// them), so they are guarded by the macros the format names and must never
// change.
#pragma once

#include <stdint.h>  // NOLINT: the ABI is stated in C types.

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
  // The type, the field's name and its metadata.
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;

  // Frees what the producer allocated and sets release to NULL.
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  // The array's data.
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;

  // Frees what the producer allocated and sets release to NULL.
  void (*release)(struct ArrowArray*);
  void* private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

struct ArrowArrayStream {
  // Each callback answers 0 on success and an errno-compatible code on
  // failure. get_next marks the end of the stream by leaving out->release
  // NULL.
  int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
  int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
  // The text of the last failure, valid until the next call; NULL if none.
  const char* (*get_last_error)(struct ArrowArrayStream*);

  void (*release)(struct ArrowArrayStream*);
  void* private_data;
};

#endif  // ARROW_C_STREAM_INTERFACE

#ifdef __cplusplus
}
#endif

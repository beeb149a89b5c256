// Pictures decoded from bytes held in memory (embedded resources, files read whole): the
// one decoder of the programs.
#pragma once

#include "GObjectPtr.h"

#include <cstddef>
#include <string>

typedef struct _GdkPixbuf GdkPixbuf;

namespace zor::platform {

// Decodes `size` bytes at `data`: a picture of `format` (a GdkPixbuf format name such as
// "png") when one is given, of any format GdkPixbuf reads otherwise. Gives the picture, or
// null with the reason in `*reason` (when given).
GObjectPtr<GdkPixbuf> DecodePicture(const void* data, std::size_t size, std::string* reason = nullptr,
                                    const char* format = nullptr);

} // namespace zor::platform
